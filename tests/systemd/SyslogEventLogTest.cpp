#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/posix/SyslogEventLog.h"

namespace pellmoray {
namespace {

struct Entry {
  std::string name;
  std::function<void(ISystemEventLog&)> report;
  std::string stderrLine;
};

class SyslogEventLogTest : public ::testing::TestWithParam<Entry> {};

TEST_P(SyslogEventLogTest, MirrorsTheEntryOnStderrUnderItsSource) {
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
              "PellmorayDaemon: Service fehlgeschlagen bei stop:x\n"}),
    [](const ::testing::TestParamInfo<Entry>& info) { return info.param.name; });

}  // namespace
}  // namespace pellmoray
