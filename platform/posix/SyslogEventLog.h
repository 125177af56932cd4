#pragma once
// The system event log of the daemon on Linux: syslog, mirrored on stderr for the journal
// and for a daemon started by hand.
#include <string>

#include "platform/Components.h"

namespace pellmoray {

class SyslogEventLog : public ISystemEventLog {
 public:
  /// The executable's file name is taken now, while /proc/self/exe surely names it.
  SyslogEventLog();

  void ReportHandlerError(const std::string& text) override;
  void ReportServiceError(const std::string& text) override;

 private:
  void Report(const std::string& source, const std::string& text);

  std::string exeName_;
};

}  // namespace pellmoray
