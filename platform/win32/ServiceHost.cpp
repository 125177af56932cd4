// The service host on Windows: a dispatcher thread holds the connection to the service
// manager while the main thread runs the event loop.
#include "platform/ServiceHost.h"

#include <windows.h>
#include <winsvc.h>

#include <exception>
#include <future>
#include <thread>

#include "platform/asio/AsioPlatform.h"
#include "platform/win32/ServiceControl.h"
#include "platform/win32/SessionHelpers.h"
#include "platform/win32/SystemErrorText.h"

namespace pellmoray {

namespace {

// Runs step on the loop, where no client handler runs at the same time, and waits for it.
void RunOnLoopAndWait(AsioPlatform& platform, const std::function<void()>& step) {
  std::promise<void> done;
  std::future<void> result = done.get_future();
  platform.Post([&step, &done] {
    try {
      step();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  result.get();
}

/// The one service of the process, as the manager's plain callbacks reach it.
class ServiceHost {
 public:
  ServiceHost(AsioPlatform& platform, IServiceHandlers& handlers)
      : eventLog_(platform.SystemEventLog()),
        control_(
            handlers, eventLog_,
            {[this](const SERVICE_STATUS& status) { return SetStatus(status); },
             [&platform](const std::function<void()>& step) { RunOnLoopAndWait(platform, step); },
             &gate_}) {}

  // Blocks until the service has stopped; returns 0 or the error of the connection.
  DWORD Dispatch() {
    current_ = this;
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(kServiceName), &ServiceMain},
                                    {nullptr, nullptr}};
    const DWORD error = StartServiceCtrlDispatcherA(table) ? 0 : GetLastError();
    current_ = nullptr;
    return error;
  }

 private:
  // The manager passes the name it started the service by, then the start arguments, which
  // the service does not use.
  static void WINAPI ServiceMain(DWORD argc, LPSTR* argv) {
    current_->Main(argc > 0 && argv != nullptr ? argv[0] : nullptr);
  }
  // A session change only tells the window list to look at the sessions again; it is no
  // control of the service thread's.
  static DWORD WINAPI OnControl(DWORD code, DWORD, void*, void*) {
    if (code == SERVICE_CONTROL_SESSIONCHANGE)
      NoteSessionChange();
    else
      current_->control_.Control(code);
    return NO_ERROR;
  }

  // The control handler is registered under the name the manager used. A name that is not
  // this service's is still answered, with stopped, so that the manager does not wait for
  // a start that will never come.
  void Main(const char* name) {
    const bool ours = IsThisService(name);
    handle_ =
        RegisterServiceCtrlHandlerExA(name != nullptr ? name : kServiceName, &OnControl, nullptr);
    if (handle_ == nullptr) {
      eventLog_.ReportServiceError(SystemErrorText(GetLastError()));
      return;
    }
    if (ours) {
      control_.Run();
      return;
    }
    eventLog_.ReportServiceError(SystemErrorText(ERROR_SERVICE_NOT_IN_EXE));
    SERVICE_STATUS stopped{};
    stopped.dwServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
    stopped.dwCurrentState = SERVICE_STOPPED;
    stopped.dwWin32ExitCode = ERROR_SERVICE_NOT_IN_EXE;
    SetStatus(stopped);
  }

  DWORD SetStatus(const SERVICE_STATUS& status) {
    SERVICE_STATUS copy = status;
    return SetServiceStatus(handle_, &copy) ? 0 : GetLastError();
  }

  static inline ServiceHost* current_ = nullptr;
  ISystemEventLog& eventLog_;
  ServiceThreadGate gate_;
  ServiceControl control_;
  SERVICE_STATUS_HANDLE handle_ = nullptr;
};

}  // namespace

int RunService(AsioPlatform& platform, IServiceHandlers& handlers) {
  ServiceHost host(platform, handlers);
  DWORD error = 0;
  std::thread dispatcher([&] {
    error = host.Dispatch();
    platform.Stop();
  });
  platform.Run();
  dispatcher.join();
  if (error == 0) return 0;
  // Started by hand, not by the manager: ServiceStart never ran, the log file stays untouched.
  platform.SystemEventLog().ReportHandlerError(SystemErrorText(error));
  return 1;
}

}  // namespace pellmoray
