#include "platform/win32/ServiceControl.h"

#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "platform/win32/SystemErrorText.h"

namespace pellmoray {

namespace {

// The thread message that carries a control code to the service thread.
constexpr UINT kControlMessage = WM_APP + 1;
constexpr DWORD kWaitHint = 5000;
// Session changes tell the desktop-client search where the signed-in users are.
constexpr DWORD kAcceptedControls = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE |
                                    SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_SESSIONCHANGE;
// The service's own exit code after a failed start, as on Linux: the start failed on the
// installation's own settings (client code, log file), which a restart cannot mend. The
// manager shows it with the stop, and a reported stop is no crash, so it restarts nothing.
constexpr DWORD kStartFailedExitCode = kConfigurationExitCode;

bool IsPending(DWORD state) {
  return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
         state == SERVICE_PAUSE_PENDING || state == SERVICE_CONTINUE_PENDING;
}

// Looked at on the service thread, whose queue it is.
bool ControlWaiting() {
  MSG msg;
  return PeekMessageA(&msg, nullptr, kControlMessage, kControlMessage, PM_NOREMOVE) != 0;
}

}  // namespace

void ServiceThreadGate::SuspendSelf(const std::function<bool()>& controlWaiting) {
  std::unique_lock<std::mutex> lock(mutex_);
  resumed_.wait(lock, controlWaiting);
}

void ServiceThreadGate::Resume() {
  // Taking the lock once orders the queued control before the waiting thread's next look.
  { std::lock_guard<std::mutex> lock(mutex_); }
  resumed_.notify_all();
}

ServiceControl::ServiceControl(IServiceHandlers& handlers, ISystemEventLog& eventLog,
                               ServicePorts ports)
    : handlers_(handlers), eventLog_(eventLog), ports_(std::move(ports)) {
  status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
  status_.dwCurrentState = SERVICE_STOPPED;
  status_.dwWaitHint = kWaitHint;
}

void ServiceControl::Run() {
  Report(SERVICE_START_PENDING);
  std::thread serviceThread([this] { ServiceThread(); });
  serviceThread.join();
  Report(SERVICE_STOPPED);
}

bool IsThisService(const char* name) {
  if (name == nullptr) return false;
  const char* ours = kServiceName;
  for (; *name != '\0' && *ours != '\0'; ++name, ++ours) {
    const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (fold(*name) != fold(*ours)) return false;
  }
  return *name == *ours;
}

void ServiceControl::Control(DWORD code) {
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (threadEnded_) return;
    if (threadId_ == 0) {
      early_.push_back(code);
      return;
    }
    if (!PostThreadMessageA(threadId_, kControlMessage, code, 0)) return;
  }
  ports_.gate->Resume();
}

void ServiceControl::ServiceThread() {
  MSG msg;
  // The first look at the queue makes the system create it.
  PeekMessageA(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  {
    // Under the lock, so that no later control overtakes the early ones.
    std::lock_guard<std::mutex> lock(queueMutex_);
    for (const DWORD code : early_)
      PostThreadMessageA(GetCurrentThreadId(), kControlMessage, code, 0);
    early_.clear();
    threadId_ = GetCurrentThreadId();
  }
  Report(SERVICE_START_PENDING);
  if (Start()) {
    Report(SERVICE_RUNNING);
    TakeControls();
  }
  // A control after the end has no thread to answer it; the service is stopped by then.
  std::lock_guard<std::mutex> lock(queueMutex_);
  threadId_ = 0;
  threadEnded_ = true;
}

bool ServiceControl::Start() {
  if (RunOnLoop(&IServiceHandlers::ServiceStart, "start")) return true;
  status_.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
  status_.dwServiceSpecificExitCode = kStartFailedExitCode;
  return false;
}

void ServiceControl::TakeControls() {
  MSG msg;
  while (!terminated_) {
    if (status_.dwCurrentState == SERVICE_PAUSED) ports_.gate->SuspendSelf(ControlWaiting);
    if (GetMessageA(&msg, nullptr, 0, 0) <= 0) return;
    if (msg.message == kControlMessage) Handle(static_cast<DWORD>(msg.wParam));
  }
  // Controls that arrived together with the one that ended the service are still answered.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == kControlMessage) Handle(static_cast<DWORD>(msg.wParam));
  }
}

void ServiceControl::Handle(DWORD code) {
  switch (code) {
    case SERVICE_CONTROL_STOP:
      Stop();
      break;
    case SERVICE_CONTROL_PAUSE:
      Pause();
      break;
    case SERVICE_CONTROL_CONTINUE:
      Continue();
      break;
    case SERVICE_CONTROL_INTERROGATE:
      Send();
      break;
    case SERVICE_CONTROL_SHUTDOWN:
      // The system is going down: the client is not stopped, so no stop event is written.
      Report(SERVICE_STOP_PENDING);
      terminated_ = true;
      break;
    default:
      break;
  }
}

void ServiceControl::Stop() {
  const DWORD before = status_.dwCurrentState;
  Report(SERVICE_STOP_PENDING);
  if (RunOnLoop(&IServiceHandlers::ServiceStop, "stop")) {
    terminated_ = true;
    return;
  }
  // A failed stop leaves the service as it was, ready for the next stop request.
  Report(before);
}

// Only the reported status changes; the client's cycles on the loop go on.
void ServiceControl::Pause() {
  Report(SERVICE_PAUSE_PENDING);
  Report(SERVICE_PAUSED);
}

void ServiceControl::Continue() {
  Report(SERVICE_CONTINUE_PENDING);
  Report(SERVICE_RUNNING);
}

bool ServiceControl::RunOnLoop(void (IServiceHandlers::*handler)(), const char* phase) {
  std::string message;
  try {
    ports_.runOnLoop([this, handler] { (handlers_.*handler)(); });
    return true;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unbekannter Fehler";
  }
  eventLog_.ReportServiceError(std::string("Service fehlgeschlagen bei ") + phase + ":" + message);
  return false;
}

void ServiceControl::Report(DWORD state) {
  status_.dwCheckPoint = IsPending(state) ? status_.dwCheckPoint + 1 : 0;
  status_.dwCurrentState = state;
  status_.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : kAcceptedControls;
  Send();
}

// A status the manager did not take is logged; the service goes on all the same.
void ServiceControl::Send() {
  if (const DWORD error = ports_.reportStatus(status_); error != 0)
    eventLog_.ReportServiceError(SystemErrorText(error));
}

}  // namespace pellmoray
