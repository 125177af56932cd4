#include "platform/System.h"

#include <windows.h>
// After windows.h, which it builds on; a lean windows.h leaves it out.
#include <winver.h>

#include <cstring>
#include <vector>

namespace pellmoray {

namespace {

// Long paths reach 32767 characters; the cap keeps a failing call from growing the buffer
// without end.
constexpr DWORD kFirstPathBuffer = MAX_PATH;
constexpr DWORD kLargestPathBuffer = 64 * 1024;

// The string table of the version resource: German (0407), Windows-1252 (04E4).
constexpr const char* kStringTable = "StringFileInfo\\040704E4\\";

}  // namespace

std::string ExecutablePath() {
  for (DWORD size = kFirstPathBuffer; size <= kLargestPathBuffer; size *= 2) {
    std::vector<char> buffer(size);
    const DWORD length = GetModuleFileNameA(nullptr, buffer.data(), size);
    if (length == 0) return {};
    // A result that fills the buffer has been cut; only a shorter one is whole.
    if (length < size) return std::string(buffer.data(), length);
  }
  return {};
}

// Consoles and the event viewer of this system read the program's own code page.
std::string TerminalText(const std::string& text) {
  return text;
}

char PathSeparator() {
  return '\\';
}

std::string SystemPlatformName() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return {};
  switch (info.dwPlatformId) {
    case VER_PLATFORM_WIN32s:
      return "Win32s";
    case VER_PLATFORM_WIN32_WINDOWS:
      return "Windows 95";
    case VER_PLATFORM_WIN32_NT:
      return "Windows NT";
    default:
      return {};
  }
}

// Read afresh at every call. The full path names the running file itself; a bare file name
// would send the system searching.
std::string ReadVersionValue(const std::string& name) {
  const std::string path = ExecutablePath();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<char> info(size, '\0');
  if (!GetFileVersionInfoA(path.c_str(), 0, size, info.data())) return {};
  void* value = nullptr;
  UINT length = 0;
  const std::string query = kStringTable + name;
  if (!VerQueryValueA(info.data(), query.c_str(), &value, &length) || value == nullptr) return {};
  const char* text = static_cast<const char*>(value);
  return std::string(text, strnlen(text, length));
}

}  // namespace pellmoray
