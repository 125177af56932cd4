#pragma once
// The switches that only tell: CHECK, HELP and VERSION print to standard output and end;
// and the warning for arguments that name no switch.
#include <string>
#include <vector>

namespace pellmoray {

class TPellmorayC;

/// Reads the settings and the client code as a service start would, and prints what the
/// service would use and send now: no connection, no log line, no syslog entry. Returns 0,
/// or the configuration exit code after printing to standard error what a start would fail
/// on (a missing or unreadable settings file named by its path, the client code, the log).
int RunCheck(TPellmorayC& client);
/// The switches, one line each. Returns 0.
int RunHelp();
/// The product title. Returns 0.
int RunVersion(const TPellmorayC& client);
/// One line on standard error for each argument, which the program then ignores.
void WarnUnknownSwitches(const std::vector<std::string>& arguments);

}  // namespace pellmoray
