/*
 * The log sorts the reported texts by kind into public lists, in the order of the calls, for a
 * test to compare afterwards, while the window list finds nothing.
 */
#pragma once
// Stand-ins for the system's event log and desktop in tests of the real components.
#include <string>
#include <vector>

#include "platform/Components.h"

namespace pellmoray::test {

class RecordingEventLog : public ISystemEventLog {
 public:
  void ReportHandlerError(const std::string& text) override { handlerErrors.push_back(text); }
  void ReportServiceError(const std::string& text) override { serviceErrors.push_back(text); }
  void ReportServiceWarning(const std::string& text) override { serviceWarnings.push_back(text); }

  std::vector<std::string> handlerErrors;
  std::vector<std::string> serviceErrors;
  std::vector<std::string> serviceWarnings;
};

class NoWindows : public IWindowList {
 public:
  // Returns 0 without calling the predicate, so a test must not count on the predicate having run.
  std::uintptr_t FirstAccepted(std::size_t,
                               const std::function<bool(const IWindowView&)>&) override {
    return 0;
  }
};

}  // namespace pellmoray::test
