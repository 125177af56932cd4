#include "platform/win32/Win32WindowList.h"

#include <windows.h>

#include <string>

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

class PassedWindow : public IWindowView {
 public:
  explicit PassedWindow(HWND window) : window_(window), title_(TitleOf(window)) {}
  std::uintptr_t Handle() const override { return reinterpret_cast<std::uintptr_t>(window_); }
  const std::string& Title() const override { return title_; }
  std::string ClassName() const override { return ClassNameOf(window_); }

 private:
  HWND window_;
  std::string title_;
};

}  // namespace

std::uintptr_t Win32WindowList::FirstAccepted(
    std::size_t max, const std::function<bool(const IWindowView&)>& accept) {
  // The Z order may change while it is walked; the count keeps the walk finite, and a
  // window destroyed meanwhile gives an empty title and 0 as its next.
  std::size_t examined = 0;
  for (HWND window = FindWindowA(nullptr, nullptr); window != nullptr && examined < max;
       window = GetWindow(window, GW_HWNDNEXT)) {
    ++examined;
    if (accept(PassedWindow(window))) return reinterpret_cast<std::uintptr_t>(window);
  }
  return 0;
}

}  // namespace pellmoray
