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

}  // namespace pellmoray
