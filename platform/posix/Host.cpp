// The Linux daemon's system event log and desktop.
#include "platform/Host.h"

#include "platform/posix/SyslogEventLog.h"
#include "platform/posix/X11WindowList.h"

namespace pellmoray {

std::unique_ptr<ISystemEventLog> NewSystemEventLog() {
  return std::make_unique<SyslogEventLog>();
}

std::unique_ptr<IWindowList> NewWindowList() {
  return std::make_unique<X11WindowList>();
}

// An X11 display shows every user's windows to whoever may open it: no helpers needed.
std::optional<int> RunAsSessionHelper(int, char**,
                                      const std::function<std::uintptr_t(IWindowList&)>&) {
  return std::nullopt;
}

}  // namespace pellmoray
