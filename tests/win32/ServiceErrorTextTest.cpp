// The text of a failed system call, as the event log and the installation boxes show it.
#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>

#include "platform/win32/SystemErrorText.h"

namespace pellmoray {
namespace {

struct ErrorTextCase {
  const char* name;
  unsigned long code;
  const char* head;  // up to the system's own message
};

void PrintTo(const ErrorTextCase& c, std::ostream* os) {
  *os << c.name;
}

class SystemErrorTextTest : public ::testing::TestWithParam<ErrorTextCase> {};

TEST_P(SystemErrorTextTest, CodeInDecimalThenTheSystemsMessageWithoutLineBreak) {
  const std::string text = SystemErrorText(GetParam().code);
  const std::string head = GetParam().head;
  ASSERT_EQ(text.substr(0, head.size()), head);
  const std::string message = text.substr(head.size());
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Codes, SystemErrorTextTest,
    ::testing::Values(
        ErrorTextCase{"FileNotFound", ERROR_FILE_NOT_FOUND, "Systemfehler.  Code: 2.\r\n"},
        ErrorTextCase{"ServiceExists", ERROR_SERVICE_EXISTS, "Systemfehler.  Code: 1073.\r\n"},
        ErrorTextCase{"NotStartedByTheManager", ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
                      "Systemfehler.  Code: 1063.\r\n"}),
    [](const ::testing::TestParamInfo<ErrorTextCase>& info) { return info.param.name; });

TEST(SystemErrorTextTest, CodeWithoutSystemMessageKeepsTheLineBreak) {
  // The customer bit marks codes the system has no text for; the high bit reads negative.
  EXPECT_EQ(SystemErrorText(0xE0001234ul), "Systemfehler.  Code: -536866252.\r\n");
}

}  // namespace
}  // namespace pellmoray
