#include "platform/posix/SyslogEventLog.h"

#include <sys/stat.h>
#include <syslog.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/ServiceHost.h"
#include "platform/System.h"

namespace pellmoray {
namespace {

std::string FileNameOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool StderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat st {};
  if (stream == nullptr || ::fstat(2, &st) != 0) return false;
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) == stream;
}

SyslogEventLog::SyslogEventLog()
    : exeName_(FileNameOf(ExecutablePath())), stderrIsJournal_(StderrIsJournal()) {}

void SyslogEventLog::ReportHandlerError(const std::string& text) {
  Report(LOG_ERR, exeName_, text);
}

void SyslogEventLog::ReportServiceError(const std::string& text) {
  Report(LOG_ERR, kServiceName, text);
}

void SyslogEventLog::ReportServiceWarning(const std::string& text) {
  Report(LOG_WARNING, kServiceName, text);
}

void SyslogEventLog::Report(int priority, const std::string& source, const std::string& text) {
  const std::string readable = TerminalText(text);
  // The source differs between the kinds of entry, so the ident is set per entry.
  openlog(source.c_str(), LOG_PID, LOG_DAEMON);
  syslog(priority, "%s", readable.c_str());
  closelog();
  // A daemon started by hand shows its entries on the terminal; under systemd the journal
  // has them from syslog already.
  if (stderrIsJournal_) return;
  const std::string line = source + ": " + readable + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace pellmoray
