// Installing and removing the service with the service manager, announced in message boxes.
#include <windows.h>
#include <winsvc.h>

#include <memory>
#include <string>
#include <type_traits>

#include "platform/ServiceHost.h"
#include "platform/System.h"
#include "platform/win32/MessageBoxes.h"
#include "platform/win32/ServiceRecovery.h"
#include "platform/win32/SettingsAccess.h"
#include "platform/win32/SystemErrorText.h"
#include "platform/win32/Win32EventLog.h"

namespace pellmoray {

namespace {

struct ServiceHandleCloser {
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

// Typically missing administrator rights: the program ends without changing anything.
ServiceHandle OpenManager() {
  ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) ShowErrorBox("Anwendungsfehler", SystemErrorText(GetLastError()));
  return manager;
}

int ReportFailure(const char* done, DWORD error) {
  // Shown in silent mode too: a failure must not go unnoticed.
  ShowErrorBox("Fehler", std::string("Service \"") + kServiceDisplayName + "\" konnte nicht " +
                             done + " werden; Fehler: \"" + SystemErrorText(error) + "\"");
  return 1;
}

int ReportSuccess(const char* text, bool silent) {
  if (!silent) ShowInformationBox(text);
  return 0;
}

// The settings file the service reads, beside the executable.
std::string SettingsPathBeside(const std::string& exePath) {
  const std::string::size_type slash = exePath.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : exePath.substr(0, slash + 1)) +
         "pellmoray.ini";
}

// The service and the event log's sources come and go together: a failed installation
// leaves neither the service nor a source it registered.
DWORD CreateTheService(SC_HANDLE manager) {
  const std::string exePath = ExecutablePath();
  const std::string command = "\"" + exePath + "\"";
  ServiceHandle service(CreateServiceA(
      manager, kServiceName, kServiceDisplayName, SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
      SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) return GetLastError();
  EventSourceRegistration sources;
  DWORD error = sources.Register(exePath);
  if (error == 0) {
    error = SetServiceRecovery(service.get());
    if (error == 0) error = ProtectSettingsFile(SettingsPathBeside(exePath));
    if (error != 0) sources.Undo();
  }
  if (error != 0) DeleteService(service.get());
  return error;
}

// A stop takes a running service a few seconds (its wait hint is 5 s); one that has not
// stopped after this long is left as it is.
constexpr int kStopPolls = 120;
constexpr DWORD kStopPollMs = 250;

DWORD StateOf(SC_HANDLE service, DWORD& state) {
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service, &status)) return GetLastError();
  state = status.dwCurrentState;
  return 0;
}

// Stops the service unless it is stopped already and waits until it is; stopped tells
// whether it had to be. A service still starting accepts no stop yet, so the request is
// repeated until it does.
DWORD StopAndWait(SC_HANDLE service, bool& stopped) {
  stopped = false;
  bool stopSent = false;
  for (int poll = 0; poll < kStopPolls; ++poll) {
    DWORD state = SERVICE_STOPPED;
    if (const DWORD error = StateOf(service, state); error != 0) return error;
    if (state == SERVICE_STOPPED) return 0;
    stopped = true;
    if (!stopSent && state != SERVICE_STOP_PENDING) {
      SERVICE_STATUS status{};
      if (ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        stopSent = true;
      } else if (const DWORD error = GetLastError();
                 error != ERROR_SERVICE_CANNOT_ACCEPT_CTRL && error != ERROR_SERVICE_NOT_ACTIVE) {
        return error;
      }
    }
    Sleep(kStopPollMs);
  }
  return ERROR_SERVICE_REQUEST_TIMEOUT;
}

// The running service writes its last entries (the stop event among them) as it stops, and
// the event log needs the sources to show their texts; so the service is stopped first and
// the sources go last. A service that does not stop in time is left installed.
DWORD DeleteTheService(SC_HANDLE manager, bool& stopped) {
  ServiceHandle service(OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS));
  if (!service) return GetLastError();
  if (const DWORD error = StopAndWait(service.get(), stopped); error != 0) return error;
  if (!DeleteService(service.get())) return GetLastError();
  RemoveEventSources();
  return 0;
}

}  // namespace

const char* const kUninstallNote = "ein laufender Dienst wird zuerst gestoppt";

int InstallService(bool silent) {
  const ServiceHandle manager = OpenManager();
  if (!manager) return 1;
  if (const DWORD error = CreateTheService(manager.get()); error != 0)
    return ReportFailure("installiert", error);
  return ReportSuccess("Service erfolgreich installiert", silent);
}

int UninstallService(bool silent) {
  const ServiceHandle manager = OpenManager();
  if (!manager) return 1;
  bool stopped = false;
  if (const DWORD error = DeleteTheService(manager.get(), stopped); error != 0)
    return ReportFailure("deinstalliert", error);
  return ReportSuccess(stopped ? "Service gestoppt und erfolgreich deinstalliert"
                               : "Service erfolgreich deinstalliert",
                       silent);
}

}  // namespace pellmoray
