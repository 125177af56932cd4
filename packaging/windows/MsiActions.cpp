// Custom actions of the Windows installer. An upgrade stops the service to replace the program;
// the installer's service table can only start a service always or never, so two actions
// start it again only when it ran before the upgrade. Three more do what the program's
// INSTALL switch does and the installer's tables cannot say: they quote the service's path,
// set its recovery and give the settings file its rights, the last two with the switch's
// own code.
#include <windows.h>
// After windows.h, which they build on.
#include <msi.h>
#include <msiquery.h>
#include <winsvc.h>

#include <string>
#include <vector>

#include "platform/win32/ServiceRecovery.h"
#include "platform/win32/SettingsAccess.h"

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

void LogError(MSIHANDLE install, const std::wstring& what, DWORD error) {
  Log(install, (what + L"; error " + std::to_wstring(error) + L".").c_str());
}

// What the sequence handed a deferred action: the value of the property named as the action,
// in the system's code page, in which the program names its files too.
std::string CustomActionData(MSIHANDLE install) {
  char empty[1] = "";
  DWORD size = 0;
  if (MsiGetPropertyA(install, "CustomActionData", empty, &size) != ERROR_MORE_DATA) return {};
  std::vector<char> value(size + 1);
  size = static_cast<DWORD>(value.size());
  if (MsiGetPropertyA(install, "CustomActionData", value.data(), &size) != ERROR_SUCCESS) return {};
  return std::string(value.data(), size);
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

// Deferred, after QuoteServicePath. A crashed service is started again after 10 s, as with
// the INSTALL switch; a service without it would stay down until someone starts it.
extern "C" __declspec(dllexport) UINT __stdcall SetRecovery(MSIHANDLE install) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service =
      manager != nullptr ? OpenServiceW(manager, kServiceName, SERVICE_CHANGE_CONFIG) : nullptr;
  const DWORD error = service != nullptr ? pellmoray::SetServiceRecovery(service) : GetLastError();
  if (service != nullptr) CloseServiceHandle(service);
  if (manager != nullptr) CloseServiceHandle(manager);
  if (error != 0) {
    LogError(install, L"The recovery of PellmorayDaemon could not be set", error);
    return ERROR_INSTALL_FAILURE;
  }
  Log(install, L"The recovery of PellmorayDaemon is set.");
  return ERROR_SUCCESS;
}

// Deferred, once the files are in place; its data is the settings file's path. The file
// holds the account's password: SYSTEM and the administrators alone may open it. Only its
// rights change, so a file an upgrade kept keeps its content.
extern "C" __declspec(dllexport) UINT __stdcall ProtectSettings(MSIHANDLE install) {
  const std::string path = CustomActionData(install);
  const DWORD error = path.empty() ? ERROR_INVALID_PARAMETER : pellmoray::ProtectSettingsFile(path);
  if (error != 0) {
    LogError(install, L"The rights of pellmoray.ini could not be set", error);
    return ERROR_INSTALL_FAILURE;
  }
  Log(install, L"pellmoray.ini is open to SYSTEM and the Administrators only.");
  return ERROR_SUCCESS;
}
