#include "platform/win32/Win32WindowList.h"

#include <windows.h>

#include <memory>
#include <string>

#include "platform/Host.h"

namespace pellmoray {

namespace {

// A short buffer, and a limit one below it: the first 254 bytes and the terminating zero.
constexpr int kTextBuffer = 256;
constexpr int kTextLimit = 255;

// Empty when the window has no title or is gone already.
std::string TitleOf(HWND window) {
  char text[kTextBuffer] = {};
  const int length = GetWindowTextA(window, text, kTextLimit);
  return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::string ClassNameOf(HWND window) {
  char text[kTextBuffer] = {};
  const int length = GetClassNameA(window, text, kTextLimit);
  return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

}  // namespace

std::vector<WindowInfo> Win32WindowList::TopLevelWindows(std::size_t max) {
  std::vector<WindowInfo> windows;
  // The Z order may change while it is walked; the count keeps the walk finite.
  for (HWND window = FindWindowA(nullptr, nullptr); window != nullptr && windows.size() < max;
       window = GetWindow(window, GW_HWNDNEXT)) {
    windows.push_back(
        {reinterpret_cast<std::uintptr_t>(window), TitleOf(window), ClassNameOf(window)});
  }
  return windows;
}

std::unique_ptr<IWindowList> NewWindowList() {
  return std::make_unique<Win32WindowList>();
}

}  // namespace pellmoray
