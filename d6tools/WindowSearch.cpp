// The window search that tells whether the provider's desktop client is running.

#include "d6tools/Identity.h"
#include "d6tools/TextRoutines.h"

namespace pellmoray {
namespace {

// Only as much of a title as a short title buffer shows takes part in the comparison.
constexpr std::size_t kComparedTitleBytes = 254;
// The first window and up to 1000 below it.
constexpr std::size_t kExaminedWindows = 1001;
// Tooltips repeat the text of whatever they point at, so one may carry the desktop
// client's title without being its window.
constexpr const char* kHintWindowClass = "THintWindow";

bool TitleContains(const std::string& title, const std::string& upperText) {
  if (title.empty()) return false;
  const std::string compared = UpperCaseAscii(title.substr(0, kComparedTitleBytes));
  return compared.find(upperText) != std::string::npos;
}

// The class is asked for only once the title matches: one class-name query per matching
// window, not one per window.
bool IsMatch(const IWindowView& window, const std::string& upperText) {
  return TitleContains(window.Title(), upperText) && window.ClassName() != kHintWindowClass;
}

}  // namespace

std::uintptr_t FindWindowByTitle(IWindowList& windows, const std::string& text) {
  if (text.empty()) return 0;
  const std::string upperText = UpperCaseAscii(text);
  return windows.FirstAccepted(
      kExaminedWindows, [&](const IWindowView& window) { return IsMatch(window, upperText); });
}

}  // namespace pellmoray
