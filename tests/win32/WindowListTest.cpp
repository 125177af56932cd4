/*
 * Checks the walk over the desktop's top-level windows, and the title search built on it, against
 * real windows of the test process. TestWindows creates them, each on top of the last, and removes
 * them when the test ends. Walk hands the list an accept function that records what it is shown,
 * and the tests then compare positions in that record. Windows of other programs may appear in it
 * too, so the tests look for their own handles and do not expect fixed positions.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "d6tools/Identity.h"
#include "platform/Host.h"
#include "platform/win32/Win32WindowList.h"

namespace pellmoray {
namespace {

constexpr const char* kPlainClass = "PellmorayTestWindow";
// The search test gives a window of this class the wanted title and expects it to be passed over.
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
    // The windows go first, because a class cannot be unregistered while a window of it exists.
    // Unregistering lets the next test register the same names again.
    for (HWND window : windows_) DestroyWindow(window);
    for (const char* name : {kPlainClass, kHintClass})
      UnregisterClassA(name, GetModuleHandleA(nullptr));
  }
  TestWindows(const TestWindows&) = delete;
  TestWindows& operator=(const TestWindows&) = delete;

  // Returns 0 when the window cannot be created. The windows are never made visible, so the tests
  // also rely on the walk showing hidden ones.
  std::uintptr_t Add(const char* className, const std::string& title) {
    const HWND window = CreateWindowExA(0, className, title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 100,
                                        100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (window == nullptr) return 0;
    windows_.push_back(window);
    // The zeros for position and size are ignored because of the flags; only the Z order changes,
    // and the focus stays where it was.
    SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return reinterpret_cast<std::uintptr_t>(window);
  }

 private:
  std::vector<HWND> windows_;
};

// What a walk showed of each window, in the order shown.
struct Shown {
  std::uintptr_t handle;
  std::string title;
  // Left empty for windows the caller did not list as interesting.
  std::string className;
};

// Walks the desktop with an accept that takes the window stopAt (0: none) and notes every
// window shown, with its class name for the windows in interesting.
std::vector<Shown> Walk(IWindowList& list, std::size_t max, std::uintptr_t stopAt,
                        const std::vector<std::uintptr_t>& interesting, std::uintptr_t& found) {
  std::vector<Shown> shown;
  found = list.FirstAccepted(max, [&](const IWindowView& window) {
    const bool noted =
        std::find(interesting.begin(), interesting.end(), window.Handle()) != interesting.end();
    // Noted before the decision, so an accepted window is the last one in the record. No window
    // has handle 0, so stopAt 0 accepts none and the walk runs to its end or to max.
    shown.push_back({window.Handle(), window.Title(), noted ? window.ClassName() : ""});
    return window.Handle() == stopAt;
  });
  return shown;
}

// Position in the walk, or the walk's length when the window was not shown.
std::size_t PositionOf(const std::vector<Shown>& shown, std::uintptr_t handle) {
  return static_cast<std::size_t>(
      std::find_if(shown.begin(), shown.end(), [&](const Shown& w) { return w.handle == handle; }) -
      shown.begin());
}

TEST(Win32WindowListTest, ShowsWindowsTopmostFirstWithTitleAndClass) {
  TestWindows windows;
  const std::uintptr_t lower = windows.Add(kPlainClass, "Unten");
  const std::uintptr_t upper = windows.Add(kHintClass, "Oben");
  ASSERT_NE(lower, 0u);
  ASSERT_NE(upper, 0u);
  // Starts at 1 so that the 0 expected below must have come from the walk.
  std::uintptr_t found = 1;
  Win32WindowList windowList;
  const std::vector<Shown> shown = Walk(windowList, 1001, 0, {lower, upper}, found);
  EXPECT_EQ(found, 0u);
  const std::size_t lowerAt = PositionOf(shown, lower);
  const std::size_t upperAt = PositionOf(shown, upper);
  ASSERT_LT(lowerAt, shown.size());
  // Together with the line before, this also proves that the upper window was shown, so both
  // positions can be used as indexes.
  ASSERT_LT(upperAt, lowerAt);
  EXPECT_EQ(shown[lowerAt].title, "Unten");
  EXPECT_EQ(shown[lowerAt].className, kPlainClass);
  EXPECT_EQ(shown[upperAt].title, "Oben");
  EXPECT_EQ(shown[upperAt].className, kHintClass);
}

TEST(Win32WindowListTest, StopsAtTheAcceptedWindowAndAfterMaxWindows) {
  TestWindows windows;
  const std::uintptr_t lowest = windows.Add(kPlainClass, "drei");
  const std::uintptr_t middle = windows.Add(kPlainClass, "zwei");
  const std::uintptr_t top = windows.Add(kPlainClass, "eins");
  ASSERT_NE(lowest, 0u);
  Win32WindowList windowList;
  std::uintptr_t found = 0;
  // From the top the order is eins, zwei, drei. Stopping at zwei means eins has been shown and
  // drei has not.
  std::vector<Shown> shown = Walk(windowList, 1001, middle, {}, found);
  EXPECT_EQ(found, middle);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().handle, middle);
  EXPECT_LT(PositionOf(shown, top), shown.size());
  EXPECT_EQ(PositionOf(shown, lowest), shown.size());

  // With a limit of 1 the walk ends before it reaches the middle window, since at least eins lies
  // above it. Nothing is accepted and found goes back to 0.
  shown = Walk(windowList, 1, middle, {}, found);
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_EQ(found, 0u);
  EXPECT_TRUE(Walk(windowList, 0, middle, {}, found).empty());
}

TEST(Win32WindowListTest, TitleKeeps254Bytes) {
  TestWindows windows;
  const std::uintptr_t longTitle = windows.Add(kPlainClass, std::string(300, 'T'));
  ASSERT_NE(longTitle, 0u);
  Win32WindowList windowList;
  std::uintptr_t found = 0;
  const std::vector<Shown> shown = Walk(windowList, 1001, longTitle, {}, found);
  ASSERT_EQ(found, longTitle);
  // Of the 300 characters the first 254 are kept; a longer title is cut and the window is still
  // shown.
  EXPECT_EQ(shown.back().title, std::string(254, 'T'));
}

TEST(Win32WindowListTest, SearchFindsTheClientWindowBelowAHintThatRepeatsItsTitle) {
  TestWindows windows;
  windows.Add(kPlainClass, "Editor");
  const std::uintptr_t client = windows.Add(kPlainClass, "Pellmoray-Quillet 3.0");
  windows.Add(kHintClass, "Pellmoray-Quillet 3.0");
  ASSERT_NE(client, 0u);
  Win32WindowList windowList;
  // From the top come the hint, the client and the editor. The search text differs in case and
  // lacks the version, so this also shows that case is ignored and part of a title is enough.
  EXPECT_EQ(FindWindowByTitle(windowList, "pellmoray-QUILLET"), client);
  EXPECT_EQ(FindWindowByTitle(windowList, "Kein solches Fenster"), 0u);
}

}  // namespace
}  // namespace pellmoray
