#pragma once
// The system event log of the daemon on Linux: syslog, mirrored on stderr for a daemon
// started by hand. Under systemd, whose journal keeps both, stderr stays quiet.
#include <string>

#include "platform/Components.h"

namespace pellmoray {

class SyslogEventLog : public ISystemEventLog {
 public:
  /// The executable's file name is taken now, while /proc/self/exe surely names it, and so
  /// is whether stderr leads to the journal.
  SyslogEventLog();

  void ReportHandlerError(const std::string& text) override;
  void ReportServiceError(const std::string& text) override;
  void ReportServiceWarning(const std::string& text) override;

 private:
  void Report(int priority, const std::string& source, const std::string& text);

  std::string exeName_;
  bool stderrIsJournal_;
};

/// True when JOURNAL_STREAM names the file that stderr is: systemd connected it to the
/// journal, which takes syslog entries too.
bool StderrIsJournal();

}  // namespace pellmoray
