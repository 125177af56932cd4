#include "platform/posix/SyslogEventLog.h"

#include <syslog.h>

#include <cstdio>

#include "platform/ServiceHost.h"
#include "platform/System.h"

namespace pellmoray {
namespace {

std::string FileNameOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

SyslogEventLog::SyslogEventLog() : exeName_(FileNameOf(ExecutablePath())) {}

void SyslogEventLog::ReportHandlerError(const std::string& text) {
  Report(exeName_, text);
}

void SyslogEventLog::ReportServiceError(const std::string& text) {
  Report(kServiceName, text);
}

void SyslogEventLog::Report(const std::string& source, const std::string& text) {
  // The source differs between the two kinds of entry, so the ident is set per entry.
  openlog(source.c_str(), LOG_PID, LOG_DAEMON);
  syslog(LOG_ERR, "%s", text.c_str());
  closelog();
  // The journal keeps stderr too, and a daemon started by hand shows it on the terminal.
  const std::string line = source + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace pellmoray
