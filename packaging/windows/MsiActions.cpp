// Custom actions of the Windows installer. An upgrade stops the service to replace the program;
// the installer's service table can only start a service always or never, so two actions
// start it again only when it ran before the upgrade. A third quotes the service's path as
// the program's INSTALL switch does, where the installer left it bare.
#include <windows.h>
// After windows.h, which they build on.
#include <msi.h>
#include <msiquery.h>
#include <winsvc.h>

#include <string>
#include <vector>

namespace {

constexpr const wchar_t* kServiceName = L"PellmorayDaemon";
// Set by RememberServiceState; the sequence's condition of StartServiceAgain reads it.
constexpr const wchar_t* kWasRunningProperty = L"PELLMORAY_WAS_RUNNING";

// 0 when the service is missing or cannot be asked.
DWORD ServiceState() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return 0;
  SC_HANDLE service = OpenServiceW(manager, kServiceName, SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  const bool known = service != nullptr && QueryServiceStatus(service, &status);
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return known ? status.dwCurrentState : 0;
}

void Log(MSIHANDLE install, const wchar_t* text) {
  MSIHANDLE record = MsiCreateRecord(0);
  MsiRecordSetStringW(record, 0, text);
  MsiProcessMessage(install, INSTALLMESSAGE_INFO, record);
  MsiCloseHandle(record);
}

}  // namespace

// Immediate, before anything is stopped. A paused service counts as running: it goes on
// updating while paused.
extern "C" __declspec(dllexport) UINT __stdcall RememberServiceState(MSIHANDLE install) {
  switch (ServiceState()) {
    case SERVICE_RUNNING:
    case SERVICE_START_PENDING:
    case SERVICE_PAUSED:
    case SERVICE_PAUSE_PENDING:
    case SERVICE_CONTINUE_PENDING:
      MsiSetPropertyW(install, kWasRunningProperty, L"1");
      Log(install, L"PellmorayDaemon runs; it is started again after the upgrade.");
      break;
    default:
      break;
  }
  return ERROR_SUCCESS;
}

// Deferred, after the new program and its service are in place. A start that fails leaves
// the upgrade installed: the service can be started by hand, and its reason is in the log.
extern "C" __declspec(dllexport) UINT __stdcall StartServiceAgain(MSIHANDLE install) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service =
      manager != nullptr ? OpenServiceW(manager, kServiceName, SERVICE_START) : nullptr;
  const bool started = service != nullptr && (StartServiceW(service, 0, nullptr) ||
                                              GetLastError() == ERROR_SERVICE_ALREADY_RUNNING);
  if (service != nullptr) CloseServiceHandle(service);
  if (manager != nullptr) CloseServiceHandle(manager);
  Log(install,
      started ? L"PellmorayDaemon started again." : L"PellmorayDaemon could not be started again.");
  return ERROR_SUCCESS;
}

// Deferred, right after the installer made the service. A bare path with spaces can be read
// by the service manager as a shorter program path; wine's installer writes it bare.
extern "C" __declspec(dllexport) UINT __stdcall QuoteServicePath(MSIHANDLE install) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service =
      manager != nullptr
          ? OpenServiceW(manager, kServiceName, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG)
          : nullptr;
  bool done = false;
  DWORD needed = 0;
  if (service != nullptr) {
    QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (needed != 0 && QueryServiceConfigW(service, config, needed, &needed)) {
      const std::wstring path = config->lpBinaryPathName;
      done = (!path.empty() && path.front() == L'"') ||
             ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                  (L"\"" + path + L"\"").c_str(), nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr);
    }
    CloseServiceHandle(service);
  }
  if (manager != nullptr) CloseServiceHandle(manager);
  if (!done) Log(install, L"The path of PellmorayDaemon could not be quoted.");
  return done ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}
