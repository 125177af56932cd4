#pragma once
#include <cstddef>
#include <vector>

#include "platform/Components.h"

namespace pellmoray {

/// The top-level windows of the desktop the process runs on, as the window manager of
/// Windows orders them.
class Win32WindowList : public IWindowList {
 public:
  /// Topmost first, from the first window in Z order down; titles and class names keep at
  /// most 254 bytes.
  std::vector<WindowInfo> TopLevelWindows(std::size_t max) override;
};

}  // namespace pellmoray
