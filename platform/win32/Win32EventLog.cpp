#include "platform/win32/Win32EventLog.h"

#include <windows.h>

#include "platform/Host.h"
#include "platform/ServiceHost.h"
#include "platform/System.h"

namespace pellmoray {

namespace {

// The one message of EventMessages.mc; its text is the inserted string alone.
constexpr DWORD kEventTextMessage = 1;
// Error, warning and information entries.
constexpr DWORD kTypesSupported =
    EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
constexpr const char* kSourcesKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

void Report(const std::string& source, const std::string& text, WORD type = EVENTLOG_ERROR_TYPE) {
  HANDLE log = RegisterEventSourceA(nullptr, source.c_str());
  // Nothing is left to tell about a log that cannot be reached.
  if (log == nullptr) return;
  const char* strings[] = {text.c_str()};
  ReportEventA(log, type, 0, kEventTextMessage, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(log);
}

LSTATUS RegisterSource(const std::string& source, const std::string& exePath) {
  HKEY key = nullptr;
  LSTATUS error = RegCreateKeyExA(HKEY_LOCAL_MACHINE, (kSourcesKey + source).c_str(), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (error != ERROR_SUCCESS) return error;
  const auto* path = reinterpret_cast<const BYTE*>(exePath.c_str());
  error = RegSetValueExA(key, "EventMessageFile", 0, REG_EXPAND_SZ, path,
                         static_cast<DWORD>(exePath.size() + 1));
  if (error == ERROR_SUCCESS) {
    const DWORD types = kTypesSupported;
    error = RegSetValueExA(key, "TypesSupported", 0, REG_DWORD,
                           reinterpret_cast<const BYTE*>(&types), sizeof types);
  }
  RegCloseKey(key);
  return error;
}

}  // namespace

std::string ExecutableFileName() {
  const std::string path = ExecutablePath();
  const std::string::size_type slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

Win32EventLog::Win32EventLog() : exeName_(ExecutableFileName()) {}

void Win32EventLog::ReportHandlerError(const std::string& text) {
  Report(exeName_, text);
}

void Win32EventLog::ReportServiceError(const std::string& text) {
  Report(kServiceName, text);
}

void Win32EventLog::ReportServiceWarning(const std::string& text) {
  Report(kServiceName, text, EVENTLOG_WARNING_TYPE);
}

unsigned long RegisterEventSources(const std::string& exePath) {
  const LSTATUS error = RegisterSource(ExecutableFileName(), exePath);
  if (error != ERROR_SUCCESS) return static_cast<unsigned long>(error);
  return static_cast<unsigned long>(RegisterSource(kServiceName, exePath));
}

void RemoveEventSources() {
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, (kSourcesKey + ExecutableFileName()).c_str());
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, (kSourcesKey + std::string(kServiceName)).c_str());
}

std::unique_ptr<ISystemEventLog> NewSystemEventLog() {
  return std::make_unique<Win32EventLog>();
}

// The service manager of Windows shows no status text of a service's own.
std::unique_ptr<IStatusDisplay> NewStatusDisplay() {
  return nullptr;
}

}  // namespace pellmoray
