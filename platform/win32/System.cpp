#include "platform/System.h"

#include <windows.h>
// After windows.h, which it builds on; a lean windows.h leaves it out.
#include <io.h>
#include <winver.h>

#include <cstdio>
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

namespace {

// A handle inherited from whoever started the program: a console, a pipe or a file.
bool IsOpen(DWORD stream) {
  const HANDLE handle = GetStdHandle(stream);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

void WriteText(DWORD stream, const std::string& text) {
  if (!IsOpen(stream)) return;
  std::string bytes;
  for (const char c : text) {
    if (c == '\n') bytes += '\r';
    bytes += c;
  }
  const HANDLE handle = GetStdHandle(stream);
  for (std::size_t at = 0; at < bytes.size();) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1 << 16));
    if (!WriteFile(handle, bytes.data() + at, chunk, &written, nullptr) || written == 0) return;
    at += written;
  }
}

}  // namespace

// The program has no console of its own (it is a windowed program, so that the service
// opens none), so a command prompt that starts it hands it no handles of its console. A
// stream that is there already (a pipe, a file) is left as it is.
void ConnectStandardOutput() {
  const bool outputOpen = IsOpen(STD_OUTPUT_HANDLE);
  const bool errorOpen = IsOpen(STD_ERROR_HANDLE);
  if (outputOpen && errorOpen) return;
  // Access is denied to a process that has a console already; one started from the desktop
  // has no one to tell.
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return;
  const HANDLE console =
      CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  if (!outputOpen) SetStdHandle(STD_OUTPUT_HANDLE, console);
  if (!errorOpen) SetStdHandle(STD_ERROR_HANDLE, console);
}

void WriteStandardOutput(const std::string& text) {
  WriteText(STD_OUTPUT_HANDLE, text);
}

void WriteStandardError(const std::string& text) {
  WriteText(STD_ERROR_HANDLE, text);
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
