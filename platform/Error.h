#pragma once
#include <stdexcept>
#include <string>

namespace pellmoray {

/// The one failure type of the daemon: a message text in Windows-1252 bytes.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace pellmoray
