#include "platform/win32/Win32EventLog.h"

#include <windows.h>

#include <utility>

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

// created: whether the source's key is new, so that it is this installation's to take back.
LSTATUS RegisterSource(const std::string& keyPath, const std::string& exePath, bool& created) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  LSTATUS error =
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE, nullptr, &key, &disposition);
  if (error != ERROR_SUCCESS) return error;
  created = disposition == REG_CREATED_NEW_KEY;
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

EventSourceRegistration::EventSourceRegistration()
    : EventSourceRegistration(kSourcesKey, {ExecutableFileName(), kServiceName}) {}

EventSourceRegistration::EventSourceRegistration(std::string sourcesKey,
                                                 std::vector<std::string> sources)
    : sourcesKey_(std::move(sourcesKey)), sources_(std::move(sources)) {}

unsigned long EventSourceRegistration::Register(const std::string& exePath) {
  for (const std::string& source : sources_) {
    bool created = false;
    const LSTATUS error = RegisterSource(sourcesKey_ + source, exePath, created);
    // A key made new but left without its values is taken back too.
    if (created) created_.push_back(source);
    if (error != ERROR_SUCCESS) {
      Undo();
      return static_cast<unsigned long>(error);
    }
  }
  return 0;
}

void EventSourceRegistration::Undo() {
  for (const std::string& source : created_)
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, (sourcesKey_ + source).c_str());
  created_.clear();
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
