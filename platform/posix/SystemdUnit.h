#pragma once
// The pieces of the systemd service host that tests look at directly.
#include <cstdint>
#include <ctime>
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

/// The watchdog interval of the unit: a loop that has not turned for this long has stalled.
inline constexpr int kWatchdogSeconds = 60;

/// The watchdog interval in microseconds that systemd asks of this process (WATCHDOG_USEC,
/// for the process WATCHDOG_PID names when it names one), or 0 when it asks for none.
std::uint64_t WatchdogInterval(const char* usec, const char* pid, long self);

/// How often the loop feeds a watchdog of that interval: at half of it, kept between 1 ms (a
/// period of nothing would spin the loop) and an hour (a huge one would overflow the clock).
std::uint64_t WatchdogFeedMicroseconds(std::uint64_t intervalUsec);

/// Sends one state line ("READY=1", "STOPPING=1") to systemd when NOTIFY_SOCKET names its
/// socket; does nothing otherwise. Never blocks. Returns 0 or the errno value of the failed
/// send.
int NotifyServiceManager(const std::string& state);

/// When the next registration is due: nextRegistrationMs from now, rounded up to the whole
/// second; 0 (none is due) for 0 ms.
std::time_t RegistrationDue(std::time_t now, std::uint32_t nextRegistrationMs);

/// The status text for systemd: the event, and when the next registration is due (0: none
/// is) as local time, with the date when it is not today; UTF-8, on one line.
std::string StatusLine(const std::string& event, std::time_t due, std::time_t now);

}  // namespace pellmoray
