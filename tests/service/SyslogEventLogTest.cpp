/*
 * Calls the report methods of SyslogEventLog through its interface and checks that the text lands
 * on stderr behind a source name and that stdout stays empty.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/posix/SyslogEventLog.h"

namespace pellmoray {
namespace {

struct Entry {
  std::function<void(ISystemEventLog&)> report;
  std::string stderrLine;
};

class SyslogEventLogTest : public ::testing::TestWithParam<Entry> {};

TEST_P(SyslogEventLogTest, MirrorsTheEntryOnStderrUnderItsSource) {
  SyslogEventLog log;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  GetParam().report(log);
  // Ended before the first expectation, so that a failure message from GoogleTest is not swallowed
  // by the capture.
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), GetParam().stderrLine);
  EXPECT_EQ(out, "");
}

// The source depends on the method: handler errors appear under test_service, service errors under
// PellmorayDaemon.
INSTANTIATE_TEST_SUITE_P(
    Sources, SyslogEventLogTest,
    ::testing::Values(
        Entry{[](ISystemEventLog& l) { l.ReportHandlerError("Datei nicht gefunden"); },
              "test_service: Datei nicht gefunden\n"},
        Entry{[](ISystemEventLog& l) { l.ReportServiceError("Service fehlgeschlagen bei stop:x"); },
              "PellmorayDaemon: Service fehlgeschlagen bei stop:x\n"}));

}  // namespace
}  // namespace pellmoray
