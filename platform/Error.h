#pragma once
#include <stdexcept>
#include <string>

namespace pellmoray {

/// The one failure type of the daemon: a message text in Windows-1252 bytes.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

/// A failure already told to the system log where it happened; the error routing of the
/// handlers passes it over, so that it is told once.
class ReportedError : public Error {
 public:
  using Error::Error;
};

/// A failure that only the installation itself can mend: its client code, its settings
/// file, the log file's place and rights. Trying again without a change cannot help, so a
/// service manager is told not to.
class InstallationError : public Error {
 public:
  using Error::Error;
};

}  // namespace pellmoray
