#pragma once
// The text of a failed system call, as the event log and the installation boxes show it.
#include <string>

namespace pellmoray {

/// "Systemfehler.  Code: <code>.\r\n<the system's message>", the code in signed decimal.
std::string SystemErrorText(unsigned long code);

}  // namespace pellmoray
