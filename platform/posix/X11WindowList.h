#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/Components.h"

namespace pellmoray {

struct XcbLibrary;

/// The top-level windows of the X display named by DISPLAY. libxcb is opened only when a
/// display is named, so a daemon without a desktop never maps it.
class X11WindowList : public IWindowList {
 public:
  X11WindowList();
  ~X11WindowList() override;
  X11WindowList(const X11WindowList&) = delete;
  X11WindowList& operator=(const X11WindowList&) = delete;

  /// Each call connects afresh, in a child process, so a restarted X server is simply found
  /// again and a hung one holds neither the loop nor the exit. Empty when
  /// DISPLAY is unset or empty, libxcb is missing or the display cannot be reached.
  /// A top-level window without a title shows the title and class of its first titled
  /// child: the client window inside a window manager's frame.
  std::vector<WindowInfo> TopLevelWindows(std::size_t max);
  /// The search over the windows of one TopLevelWindows call: the display is read whole
  /// in the child, so its class names cost nothing more here.
  std::uintptr_t FirstAccepted(std::size_t max,
                               const std::function<bool(const IWindowView&)>& accept) override;
  /// Only a display named in DISPLAY can ever show a window to this process.
  bool CanEverSeeWindows() const override;

 private:
  struct Query;
  static bool Finished(Query& query);

  std::shared_ptr<XcbLibrary> library_;
  std::unique_ptr<Query> stuck_;  // a query still waiting on an unresponsive display
};

}  // namespace pellmoray
