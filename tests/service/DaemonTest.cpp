// The service object on the real client module: start and stop as systemd asks for them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/PellmorayClient.h"
#include "platform/Error.h"
#include "platform/asio/AsioPlatform.h"
#include "service/PellmorayDMain.h"
#include "support/RecordingSystem.h"
#include "support/TempDir.h"

namespace pellmoray {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

class DaemonTest : public ::testing::Test {
 protected:
  // Keeps the default configuration and moves only the settings and the log into the test's own
  // folder.
  ClientConfig Config() const {
    ClientConfig config = DefaultClientConfig();
    config.settingsPath = dir_ / "pellmoray.ini";
    config.logPath = dir_ / "PellmorayD.log";
    return config;
  }

  // The stream is a temporary, so the text is written and closed before the client can read it.
  void WriteSettings(const std::string& text) { std::ofstream(dir_ / "pellmoray.ini") << text; }

  // The log's lines without their CR LF; a line lacking it is marked so it matches nothing.
  std::vector<std::string> LogLines() const {
    // Opened as binary so that the CR of each line end reaches the check below.
    std::ifstream in(dir_ / "PellmorayD.log", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      lines.push_back(line.ends_with('\r') ? line.substr(0, line.size() - 1) : line + '?');
    return lines;
  }

  // The order of these members matters: client_ is built from platform_ and from Config(), which
  // reads dir_, and platform_ is built from log_ and windows_. Destruction runs the other way, so
  // the client goes before what it was built on.
  test::TempDir dir_;
  test::RecordingEventLog log_;
  test::NoWindows windows_;
  AsioPlatform platform_{log_, windows_};
  TPellmorayDaemon daemon_;
  TPellmorayC client_{platform_, Config()};
};

TEST_F(DaemonTest, StartRunsTheClientAsDaemonAndStopEndsItsCycles) {
  WriteSettings("[CLIENT]\r\nAuthCode=ABCDEF123\r\n");
  // Has to come before ServiceStart, which throws when no client is attached.
  daemon_.Attach(client_);

  daemon_.ServiceStart();
  EXPECT_EQ(client_.State.DaemonMode, 1);
  // The service start loads the code from the settings and adds the D.
  EXPECT_EQ(client_.State.AuthCode, "ABCDEF123D");
  EXPECT_TRUE(client_.TimerSetIP.Enabled());
  EXPECT_TRUE(client_.TimerProcList.Enabled());

  daemon_.ServiceStop();
  EXPECT_FALSE(client_.TimerSetIP.Enabled());
  // Compares only the ends, because each line begins with a time stamp that changes.
  EXPECT_THAT(LogLines(), ElementsAre(EndsWith(client_.State.ProductTitle + " gestartet."),
                                      EndsWith(client_.State.ProductTitle + " beendet.")));
}

// The parameter is the whole text of the settings file, not just a code.
class BadClientCodeTest : public DaemonTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadClientCodeTest, FailsTheStartBeforeAnythingIsLogged) {
  WriteSettings(GetParam());
  daemon_.Attach(client_);
  EXPECT_THAT([&] { daemon_.ServiceStart(); },
              ::testing::ThrowsMessage<Error>(HasSubstr("[CLIENT] AuthCode")));
  EXPECT_FALSE(client_.TimerSetIP.Enabled());
  // Even the file is absent, which shows that the code is checked before the first log line is
  // written.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "PellmorayD.log"));
}

// Covers empty settings, small letters, one digit too few, one too many, and a well-formed code in
// the wrong section.
INSTANTIATE_TEST_SUITE_P(Codes, BadClientCodeTest,
                         ::testing::Values("", "[CLIENT]\nAuthCode=abcdef123\n",
                                           "[CLIENT]\nAuthCode=ABCDEF12\n",
                                           "[CLIENT]\nAuthCode=ABCDEF1234\n",
                                           "[OTHER]\nAuthCode=ABCDEF123\n"));

TEST(DaemonWithoutClientTest, StartFailsWithAnError) {
  TPellmorayDaemon daemon;
  EXPECT_THROW(daemon.ServiceStart(), Error);
}

}  // namespace
}  // namespace pellmoray
