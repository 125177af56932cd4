/*
 * Checks FindWindowByTitle against made-up desktops instead of real windows. StubWindowList passes
 * its windows through FirstAcceptedIn and notes which of them reach the search's accept function;
 * it wraps a window in a CountingView before handing it on, so class name queries are noted too.
 * The first test runs a table of titles and classes for the handle found, and the others use the
 * notes to check how much work a search does.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "d6tools/Identity.h"

namespace pellmoray {
namespace {

const std::string kTitle = "Pellmoray-Quillet";

// A desktop whose windows are given topmost first; it records which windows the search
// looked at and for which it asked the class name, the query that costs a call per window.
class StubWindowList : public IWindowList {
 public:
  explicit StubWindowList(std::vector<WindowInfo> windows) : windows_(std::move(windows)) {}
  std::uintptr_t FirstAccepted(std::size_t max,
                               const std::function<bool(const IWindowView&)>& accept) override {
    return FirstAcceptedIn(windows_, max, [&](const IWindowView& window) {
      // Noted before accept decides, so the window that ends the search is in the list as well.
      shown.push_back(window.Handle());
      // The wrapper is a temporary that lives only for this call, so accept must not keep a
      // reference to it.
      return accept(CountingView(window, classAskedOf));
    });
  }

  std::vector<std::uintptr_t> shown;
  std::vector<std::uintptr_t> classAskedOf;

 private:
  // Passes handle and title through and records only the class query. It holds references to the
  // window and to the stub's list, and both outlive it.
  class CountingView : public IWindowView {
   public:
    CountingView(const IWindowView& window, std::vector<std::uintptr_t>& classAskedOf)
        : window_(window), classAskedOf_(classAskedOf) {}
    std::uintptr_t Handle() const override { return window_.Handle(); }
    const std::string& Title() const override { return window_.Title(); }
    std::string ClassName() const override {
      classAskedOf_.push_back(window_.Handle());
      return window_.ClassName();
    }

   private:
    const IWindowView& window_;
    std::vector<std::uintptr_t>& classAskedOf_;
  };

  std::vector<WindowInfo> windows_;
};

// Windows numbered 1, 2, ... from the top, one per title and class.
std::vector<WindowInfo> Desktop(const std::vector<std::pair<std::string, std::string>>& windows) {
  std::vector<WindowInfo> result;
  for (const auto& [title, className] : windows)
    result.push_back({result.size() + 1, title, className});
  return result;
}

// `above` plain windows, then the desktop client's window.
std::vector<WindowInfo> ClientBelow(std::size_t above) {
  std::vector<std::pair<std::string, std::string>> windows(above, {"Editor", "TEditor"});
  windows.push_back({kTitle, "TMainForm"});
  return Desktop(windows);
}

struct SearchCase {
  std::string name;
  std::vector<WindowInfo> windows;
  std::string text;
  // The handle of the window to be found, or 0 when none should match.
  std::uintptr_t expected;
};

// Titles count up to byte 254. The searched title has 17 bytes, so after 237 bytes of padding it
// ends at 254 and is found, and after 238 it ends at 255 and is not. Literals with a high byte are
// split before "fin" because the "f" would otherwise be read as a part of the hex escape. The row
// with handle 0 is written out, since Desktop cannot make one.
std::vector<SearchCase> SearchCases() {
  const std::string pad(300, 'x');
  return {
      {"lower-case title", Desktop({{"pellmoray-quillet", "TMainForm"}}), kTitle, 1},
      {"text inside a longer title",
       Desktop({{"Editor", "TEditor"}, {"Status - " + kTitle + " 3.0 (online)", "TMainForm"}}),
       kTitle, 2},
      {"hint window passed over, search goes on",
       Desktop({{kTitle, "THintWindow"}, {"Editor", "TEditor"}, {"PELLMORAY-QUILLET", "TForm"}}),
       kTitle, 3},
      {"hint class in other case is not passed over", Desktop({{kTitle, "thintwindow"}}), kTitle,
       1},
      {"text only after byte 254", Desktop({{pad.substr(0, 254) + kTitle, "TForm"}}), kTitle, 0},
      {"text from byte 240 running past 254", Desktop({{pad.substr(0, 240) + kTitle, "TForm"}}),
       kTitle, 0},
      {"text ending at byte 255", Desktop({{pad.substr(0, 255 - kTitle.size()) + kTitle, "TForm"}}),
       kTitle, 0},
      {"text ending exactly at byte 254",
       Desktop({{pad.substr(0, 254 - kTitle.size()) + kTitle + pad, "TForm"}}), kTitle, 1},
      {"1001st window examined", ClientBelow(1000), kTitle, 1001},
      {"1002nd window not examined", ClientBelow(1001), kTitle, 0},
      {"empty text matches nothing", Desktop({{kTitle, "TForm"}, {"", "TForm"}}), "", 0},
      {"untitled window skipped", Desktop({{"", "TForm"}, {kTitle, "TForm"}}), kTitle, 2},
      {"only a to z are folded",
       Desktop({{"Gr\xE4"
                 "fin",
                 "TForm"},
                {"GR\xC4"
                 "FIN",
                 "TForm"}}),
       "gr\xC4"
       "fin",
       2},
      {"other bytes compare as they are",
       Desktop({{"Gr\xE4"
                 "fin",
                 "TForm"}}),
       "GR\xE4"
       "FIN",
       1},
      {"topmost of two matches wins",
       Desktop({{kTitle + " (2)", "TMainForm"}, {kTitle, "TMainForm"}}), kTitle, 1},
      {"handle 0 is no window", {{0, kTitle, "TMainForm"}, {7, kTitle, "TMainForm"}}, kTitle, 7},
      {"no match", Desktop({{"Pellmoray", "TForm"}, {"Quillet", "TForm"}}), kTitle, 0},
  };
}

TEST(FindWindowByTitleTest, FindsTheTopmostMatchingWindow) {
  for (const SearchCase& c : SearchCases()) {
    SCOPED_TRACE(c.name);
    // A fresh stub per row, so the notes of one search do not reach the next.
    StubWindowList windows(c.windows);
    EXPECT_EQ(FindWindowByTitle(windows, c.text), c.expected);
  }
}

// Window 2 has the title but the class of a hint window, so the search goes on to 4; window 5
// would match too and is never shown. That only 2 and 4 are asked for their class shows that the
// title is compared first.
TEST(FindWindowByTitleTest, StopsAtTheFirstMatchAndAsksTheClassOnlyOfMatchingTitles) {
  StubWindowList windows(Desktop({{"Editor", "TEditor"},
                                  {kTitle, "THintWindow"},
                                  {"Rechner", "TCalc"},
                                  {"pellmoray-quillet 3.0", "TMainForm"},
                                  {kTitle, "TMainForm"},
                                  {"Editor", "TEditor"}}));
  EXPECT_EQ(FindWindowByTitle(windows, kTitle), 4u);
  EXPECT_EQ(windows.shown, (std::vector<std::uintptr_t>{1, 2, 3, 4}));
  EXPECT_EQ(windows.classAskedOf, (std::vector<std::uintptr_t>{2, 4}));
}

TEST(FindWindowByTitleTest, LooksAtNoMoreThan1001WindowsWhenNoneMatches) {
  // The client is window 1501, well past the last one examined, so the result is 0 although a
  // match exists.
  StubWindowList windows(ClientBelow(1500));
  EXPECT_EQ(FindWindowByTitle(windows, kTitle), 0u);
  EXPECT_EQ(windows.shown.size(), 1001u);
  EXPECT_TRUE(windows.classAskedOf.empty());
}

}  // namespace
}  // namespace pellmoray
