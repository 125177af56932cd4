#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/Components.h"

namespace pellmoray {

/// The top-level windows of the desktop the process runs on, as the window manager of
/// Windows orders them.
class Win32WindowList : public IWindowList {
 public:
  /// Walks from the first window in Z order down, reading each title as it comes and a
  /// class name only when accept asks for it; titles and class names keep at most 254
  /// bytes. Nothing is collected: the walk ends at the first accepted window.
  std::uintptr_t FirstAccepted(std::size_t max,
                               const std::function<bool(const IWindowView&)>& accept) override;
};

}  // namespace pellmoray
