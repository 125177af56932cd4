// Installing and removing the service with the service manager, announced in message boxes.
#include <windows.h>
#include <winsvc.h>

#include <memory>
#include <string>
#include <type_traits>

#include "platform/ServiceHost.h"
#include "platform/System.h"
#include "platform/win32/MessageBoxes.h"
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

// The service and the event log's sources come and go together.
DWORD CreateTheService(SC_HANDLE manager) {
  const std::string exePath = ExecutablePath();
  const std::string command = "\"" + exePath + "\"";
  ServiceHandle service(CreateServiceA(
      manager, kServiceName, kServiceDisplayName, SERVICE_ALL_ACCESS,
      SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_AUTO_START,
      SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) return GetLastError();
  const DWORD error = RegisterEventSources(exePath);
  if (error != 0) DeleteService(service.get());
  return error;
}

DWORD DeleteTheService(SC_HANDLE manager) {
  ServiceHandle service(OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS));
  if (!service || !DeleteService(service.get())) return GetLastError();
  RemoveEventSources();
  return 0;
}

}  // namespace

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
  if (const DWORD error = DeleteTheService(manager.get()); error != 0)
    return ReportFailure("deinstalliert", error);
  return ReportSuccess("Service erfolgreich deinstalliert", silent);
}

}  // namespace pellmoray
