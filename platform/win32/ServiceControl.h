#pragma once
// The service's side of the service manager's controls, apart from the manager itself:
// the service thread, its control table and the status it reports.
#include <windows.h>
#include <winsvc.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/Components.h"
#include "platform/ServiceHost.h"

namespace pellmoray {

/// Holds the paused service thread until a control is waiting for it. The control handler's
/// wake-up cannot get lost between the thread's look at its queue and its wait.
class ServiceThreadGate {
 public:
  virtual ~ServiceThreadGate() = default;
  /// On the service thread: returns once controlWaiting() is true.
  virtual void SuspendSelf(const std::function<bool()>& controlWaiting);
  /// On the dispatcher thread, after a control was queued.
  virtual void Resume();

 private:
  std::mutex mutex_;
  std::condition_variable resumed_;
};

/// What the service thread needs from around it; tests supply their own.
struct ServicePorts {
  /// Hands the status to the service manager; returns 0 or the system's error code.
  std::function<DWORD(const SERVICE_STATUS&)> reportStatus;
  /// Runs the step on the event loop thread and waits until it is done; its error is rethrown.
  std::function<void(const std::function<void()>&)> runOnLoop;
  /// Where the paused service thread waits; the control handler wakes it.
  ServiceThreadGate* gate = nullptr;
};

/// Whether the name the service manager passes to the service main names this process's
/// service: the names are compared without regard to the case of A to Z.
bool IsThisService(const char* name);

/// One run of the service, from start pending to stopped.
class ServiceControl {
 public:
  ServiceControl(IServiceHandlers& handlers, ISystemEventLog& eventLog, ServicePorts ports);

  /// The service main after the control handler is registered: start pending, the service
  /// thread from ServiceStart to its end, stopped.
  void Run();
  /// The control handler, on the dispatcher thread: queues the code for the service thread
  /// and wakes that thread when it is paused. A control that comes before the service
  /// thread has its queue waits and is handled, in order, once the thread takes controls.
  void Control(DWORD code);

 private:
  void ServiceThread();
  bool Start();
  void TakeControls();
  void Handle(DWORD code);
  void Stop();
  void Pause();
  void Continue();
  bool RunOnLoop(void (IServiceHandlers::*handler)(), const char* phase);
  void Report(DWORD state);
  void Send();

  IServiceHandlers& handlers_;
  ISystemEventLog& eventLog_;
  ServicePorts ports_;
  SERVICE_STATUS status_{};
  // Set once the service thread's queue exists; controls before that wait in early_.
  std::mutex queueMutex_;
  DWORD threadId_ = 0;
  std::vector<DWORD> early_;
  bool threadEnded_ = false;
  bool terminated_ = false;
};

}  // namespace pellmoray
