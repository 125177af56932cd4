/*
 * Pins down the texts produced for systemd and for system errors. An executable path goes through
 * ExecStartCommand, which either returns it quoted or throws, and two parameterized suites cover
 * these outcomes. The unit file test then shows the quoted command in its place within the
 * complete text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/Error.h"
#include "platform/posix/SystemdUnit.h"

namespace pellmoray {
namespace {

using Quoting = std::pair<std::string, std::string>;  // path, ExecStart command

class ExecStartTest : public ::testing::TestWithParam<Quoting> {};

TEST_P(ExecStartTest, QuotesThePathForSystemd) {
  EXPECT_EQ(ExecStartCommand(GetParam().first), GetParam().second);
}

// The path is put in double quotes, where a quote or backslash gets a backslash before it. Percent
// and dollar signs are doubled, since systemd expands both even inside quotes: /opt/100% becomes
// /opt/100%%. The literals break after \xFC because the b and e that follow would be read as more
// hex digits.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExecStartTest,
    ::testing::Values(Quoting{"/opt/pellmoray/PellmorayD", R"("/opt/pellmoray/PellmorayD")"},
                      Quoting{"/opt/Pell moray/PellmorayD", R"("/opt/Pell moray/PellmorayD")"},
                      Quoting{R"(/opt/a"b/PellmorayD)", R"("/opt/a\"b/PellmorayD")"},
                      Quoting{R"(/opt/a\b/PellmorayD)", R"("/opt/a\\b/PellmorayD")"},
                      Quoting{"/opt/100%/PellmorayD", R"("/opt/100%%/PellmorayD")"},
                      Quoting{"/opt/$HOME/PellmorayD", R"("/opt/$$HOME/PellmorayD")"},
                      Quoting{"/opt/\xFC"
                              "ber/PellmorayD",
                              "\"/opt/\xFC"
                              "ber/PellmorayD\""}));

class ExecStartRefusalTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ExecStartRefusalTest, RefusesControlCharacters) {
  EXPECT_THAT([] { ExecStartCommand("/opt/a" + GetParam() + "b/PellmorayD"); },
              ::testing::ThrowsMessage<Error>(::testing::HasSubstr("Steuerzeichen")));
}

// The zero byte needs a sized string; the plain literal would convert to an empty one and put no
// control character into the path.
INSTANTIATE_TEST_SUITE_P(Controls, ExecStartRefusalTest,
                         ::testing::Values("\n", "\r", "\t", std::string(1, '\0'), "\x7F"));

TEST(UnitFileTest, StartsTheDaemonAsNotifyServiceAfterTheNetwork) {
  // The comparison covers the complete text, so a changed key, order or line end fails.
  EXPECT_EQ(UnitFileText("/opt/Pell moray/PellmorayD"),
            "[Unit]\n"
            "Description=Pellmoray Daemon\n"
            "After=network-online.target\n"
            "Wants=network-online.target\n"
            "\n"
            "[Service]\n"
            "Type=notify\n"
            "ExecStart=\"/opt/Pell moray/PellmorayD\"\n"
            "Restart=on-failure\n"
            "RestartSec=10\n"
            "RestartPreventExitStatus=78\n"
            "WatchdogSec=60\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
}

TEST(SystemErrorTextTest, CarriesCodeAndSystemMessage) {
  EXPECT_EQ(SystemErrorText(2), "Systemfehler.  Code: 2.\r\nNo such file or directory");
}

}  // namespace
}  // namespace pellmoray
