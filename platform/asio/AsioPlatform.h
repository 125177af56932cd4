#pragma once
#include <functional>
#include <memory>

#include "platform/Components.h"

namespace pellmoray {

/// The production components on standalone Asio, all driven by one event loop.
/// Between deadlines and socket events the loop sleeps in the kernel.
class AsioPlatform : public IComponentFactory {
 public:
  /// The event log, window list and status display come from the host: syslog, X11 and
  /// systemd's status text in the daemon. Without a status display, statuses go nowhere.
  AsioPlatform(ISystemEventLog& eventLog, IWindowList& windows, IStatusDisplay* status = nullptr);
  ~AsioPlatform() override;

  /// Runs handlers until Stop is called.
  void Run();
  /// Runs handlers until the loop has nothing left or ms milliseconds have passed.
  void RunFor(unsigned ms);
  /// Makes Run return; callable from any thread or a signal handler's completion.
  void Stop();
  /// Runs fn on the loop thread.
  void Post(std::function<void()> fn);

  std::unique_ptr<IAlarm> NewAlarm(std::function<void()> onDue) override;
  std::unique_ptr<IAsyncSocket> NewSocket() override;
  std::unique_ptr<IUdpBroadcaster> NewBroadcaster(const std::string& addr,
                                                  std::uint16_t port) override;
  IWindowList& Windows() override { return windows_; }
  ISystemEventLog& SystemEventLog() override { return eventLog_; }
  IStatusDisplay& StatusDisplay() override;

  /// The underlying asio::io_context, for platform code only (opaque here).
  void* NativeContext();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  ISystemEventLog& eventLog_;
  IWindowList& windows_;
  IStatusDisplay* status_;
};

}  // namespace pellmoray
