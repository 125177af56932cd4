#pragma once
// The pieces of the systemd service host that tests look at directly.
#include <string>

namespace pellmoray {

/// "Systemfehler.  Code: <code>.\r\n<system message>" for an errno value.
std::string SystemErrorText(int code);

/// The executable path as the ExecStart command of a unit: in double quotes, with
/// backslash and double quote escaped and '%' and '$' doubled so that systemd takes them
/// literally. Throws Error for a path holding a control character, which no unit can carry.
std::string ExecStartCommand(const std::string& exePath);

/// The whole unit file of the service for the executable at exePath.
std::string UnitFileText(const std::string& exePath);

/// Sends one state line ("READY=1", "STOPPING=1") to systemd when NOTIFY_SOCKET names its
/// socket; does nothing otherwise. Returns 0 or the errno value of the failed send.
int NotifyServiceManager(const std::string& state);

}  // namespace pellmoray
