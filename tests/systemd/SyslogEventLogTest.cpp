#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

#include "platform/posix/SyslogEventLog.h"

namespace pellmoray {
namespace {

struct Entry {
  std::string name;
  std::function<void(ISystemEventLog&)> report;
  std::string stderrLine;
};

// A row shows up in failure messages by its name, not by its bytes.
void PrintTo(const Entry& row, std::ostream* out) {
  *out << row.name;
}

class SyslogEventLogTest : public ::testing::TestWithParam<Entry> {};

TEST_P(SyslogEventLogTest, MirrorsTheEntryOnStderrUnderItsSource) {
  ::unsetenv("JOURNAL_STREAM");
  SyslogEventLog log;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  GetParam().report(log);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), GetParam().stderrLine);
  EXPECT_EQ(out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SyslogEventLogTest,
    ::testing::Values(
        Entry{"HandlerUnderExecutable",
              [](ISystemEventLog& l) { l.ReportHandlerError("Datei nicht gefunden"); },
              "test_systemd: Datei nicht gefunden\n"},
        Entry{"ServiceUnderServiceName",
              [](ISystemEventLog& l) { l.ReportServiceError("Service fehlgeschlagen bei stop:x"); },
              "PellmorayDaemon: Service fehlgeschlagen bei stop:x\n"},
        Entry{"WarningUnderServiceName",
              [](ISystemEventLog& l) { l.ReportServiceWarning("chmod 600"); },
              "PellmorayDaemon: chmod 600\n"},
        // The terminal and the journal read UTF-8; the program's texts are Windows-1252.
        Entry{"UmlautsInUtf8",
              [](ISystemEventLog& l) { l.ReportHandlerError("Ung\xFCltiger Dateiname"); },
              "test_systemd: Ung\xC3\xBCltiger Dateiname\n"}),
    [](const ::testing::TestParamInfo<Entry>& info) { return info.param.name; });

// systemd names the stream it connected to stderr; the journal takes the syslog entry, so a
// second copy on stderr would show every entry twice.
TEST(SyslogEventLogJournal, WritesNothingToStderrWhenItIsTheJournal) {
  ::testing::internal::CaptureStderr();
  struct stat st {};
  ASSERT_EQ(::fstat(2, &st), 0);
  const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  ::setenv("JOURNAL_STREAM", stream.c_str(), 1);
  SyslogEventLog journalLog;
  journalLog.ReportServiceError("einmal");
  // Another stream (stderr redirected after the start) is not the journal.
  ::setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":1").c_str(), 1);
  SyslogEventLog otherLog;
  otherLog.ReportServiceError("zweimal");
  ::unsetenv("JOURNAL_STREAM");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "PellmorayDaemon: zweimal\n");
}

}  // namespace
}  // namespace pellmoray
