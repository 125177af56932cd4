#pragma once
// The parts of the running program that each operating system supplies in its own way.
#include <memory>

#include "platform/Components.h"

namespace pellmoray {

/// Where errors go that no one else can report: syslog on Linux, the event log on Windows.
std::unique_ptr<ISystemEventLog> NewSystemEventLog();
/// The desktop's top-level windows: X11 on Linux, the window manager of Windows.
std::unique_ptr<IWindowList> NewWindowList();
/// The status line of the service manager: systemd's status text on Linux; nullptr on
/// Windows, whose manager shows none.
std::unique_ptr<IStatusDisplay> NewStatusDisplay();

}  // namespace pellmoray
