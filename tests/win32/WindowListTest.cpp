#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "d6tools/Identity.h"
#include "platform/Host.h"
#include "platform/win32/Win32WindowList.h"

namespace pellmoray {
namespace {

constexpr const char* kPlainClass = "PellmorayTestWindow";
constexpr const char* kHintClass = "THintWindow";

// Real top-level windows of the test process; each new one is put on top of the Z order.
class TestWindows {
 public:
  TestWindows() {
    for (const char* name : {kPlainClass, kHintClass}) {
      WNDCLASSA windowClass{};
      windowClass.lpfnWndProc = DefWindowProcA;
      windowClass.hInstance = GetModuleHandleA(nullptr);
      windowClass.lpszClassName = name;
      RegisterClassA(&windowClass);
    }
  }
  ~TestWindows() {
    for (HWND window : windows_) DestroyWindow(window);
    for (const char* name : {kPlainClass, kHintClass})
      UnregisterClassA(name, GetModuleHandleA(nullptr));
  }
  TestWindows(const TestWindows&) = delete;
  TestWindows& operator=(const TestWindows&) = delete;

  std::uintptr_t Add(const char* className, const std::string& title) {
    const HWND window = CreateWindowExA(0, className, title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                        100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (window == nullptr) return 0;
    windows_.push_back(window);
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return reinterpret_cast<std::uintptr_t>(window);
  }

 private:
  std::vector<HWND> windows_;
};

// Position in the list, or the list's size when the window is not listed.
std::size_t PositionOf(const std::vector<WindowInfo>& list, std::uintptr_t handle) {
  return static_cast<std::size_t>(
      std::find_if(list.begin(), list.end(),
                   [&](const WindowInfo& w) { return w.handle == handle; }) -
      list.begin());
}

TEST(Win32WindowListTest, ListsWindowsTopmostFirstWithTitleAndClass) {
  TestWindows windows;
  const std::uintptr_t lower = windows.Add(kPlainClass, "Unten");
  const std::uintptr_t upper = windows.Add(kHintClass, "Oben");
  ASSERT_NE(lower, 0u);
  ASSERT_NE(upper, 0u);
  const std::vector<WindowInfo> list = NewWindowList()->TopLevelWindows(1001);
  const std::size_t lowerAt = PositionOf(list, lower);
  const std::size_t upperAt = PositionOf(list, upper);
  ASSERT_LT(lowerAt, list.size());
  ASSERT_LT(upperAt, lowerAt);
  EXPECT_EQ(list[lowerAt].title, "Unten");
  EXPECT_EQ(list[lowerAt].className, kPlainClass);
  EXPECT_EQ(list[upperAt].title, "Oben");
  EXPECT_EQ(list[upperAt].className, kHintClass);
}

TEST(Win32WindowListTest, KeepsAtMostMaxWindowsAnd254BytesOfATitle) {
  TestWindows windows;
  const std::uintptr_t longTitle = windows.Add(kPlainClass, std::string(300, 'T'));
  windows.Add(kPlainClass, "zwei");
  ASSERT_NE(longTitle, 0u);
  Win32WindowList windowList;
  EXPECT_EQ(windowList.TopLevelWindows(1).size(), 1u);
  const std::vector<WindowInfo> list = windowList.TopLevelWindows(1001);
  const std::size_t at = PositionOf(list, longTitle);
  ASSERT_LT(at, list.size());
  EXPECT_EQ(list[at].title, std::string(254, 'T'));
}

TEST(Win32WindowListTest, SearchFindsTheClientWindowBelowAHintThatRepeatsItsTitle) {
  TestWindows windows;
  windows.Add(kPlainClass, "Editor");
  const std::uintptr_t client = windows.Add(kPlainClass, "Pellmoray-Quillet 3.0");
  windows.Add(kHintClass, "Pellmoray-Quillet 3.0");
  ASSERT_NE(client, 0u);
  Win32WindowList windowList;
  EXPECT_EQ(FindWindowByTitle(windowList, "pellmoray-QUILLET"), client);
  EXPECT_EQ(FindWindowByTitle(windowList, "Kein solches Fenster"), 0u);
}

}  // namespace
}  // namespace pellmoray
