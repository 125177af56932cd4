#pragma once
// The parts of the running program that each operating system supplies in its own way.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Components.h"

namespace pellmoray {

/// Where errors go that no one else can report: syslog on Linux, the event log on Windows.
std::unique_ptr<ISystemEventLog> NewSystemEventLog();
/// The desktop's top-level windows: X11 on Linux; on Windows those of the signed-in users'
/// sessions, searched by a helper in each.
std::unique_ptr<IWindowList> NewWindowList();
/// The status line of the service manager: systemd's status text on Linux; nullptr on
/// Windows, whose manager shows none.
std::unique_ptr<IStatusDisplay> NewStatusDisplay();
/// When the command line makes this program a session helper (a child the Windows service
/// starts in a user's session), answers the service's questions with search's result until
/// the service lets go, and returns the exit code; nullopt for any other command line.
std::optional<int> RunAsSessionHelper(int argc, char** argv,
                                      const std::function<std::uintptr_t(IWindowList&)>& search);

}  // namespace pellmoray
