// The window search over desktops that are read whole (X11, the simulated desktop).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Components.h"

namespace pellmoray {
namespace {

class ListedWindow : public IWindowView {
 public:
  explicit ListedWindow(const WindowInfo& window) : window_(window) {}
  std::uintptr_t Handle() const override { return window_.handle; }
  const std::string& Title() const override { return window_.title; }
  std::string ClassName() const override { return window_.className; }

 private:
  // Held by reference, so the view must not outlive its WindowInfo; FirstAcceptedIn makes one per
  // accept call.
  const WindowInfo& window_;
};

}  // namespace

std::uintptr_t FirstAcceptedIn(const std::vector<WindowInfo>& windows, std::size_t max,
                               const std::function<bool(const IWindowView&)>& accept) {
  // The limit counts entries passed over too: with max 2 and handles 0, 5, 7, window 7 is never
  // tried.
  for (std::size_t i = 0; i < windows.size() && i < max; ++i) {
    if (windows[i].handle != 0 && accept(ListedWindow(windows[i]))) return windows[i].handle;
  }
  // Unambiguous as "none", because entries with handle 0 are skipped above.
  return 0;
}

}  // namespace pellmoray
