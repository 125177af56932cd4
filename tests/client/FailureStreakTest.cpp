// Failures the log file cannot tell reach the system log once per streak, then at most once
// an hour, and once when they end: the log itself gone bad, the settings file gone.
#include <filesystem>

#include "ClientFixture.h"

namespace pellmoray::testing {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using ::testing::StartsWith;

constexpr std::uint64_t kHour = 3600 * 1000;

class FailureStreakTest : public ClientFixture {
 protected:
  /// Started with an account and a heartbeat every two seconds, which logs every beat.
  TPellmorayC& StartedWithHeartBeat() {
    TPellmorayC& c = StartedClient(
        "[DEBUG]\r\nDebug=99\r\n[ACCOUNT]\r\nAccount=kunde\r\nPasswd=geheim\r\nHeartBeat=1\r\n");
    sim_.Advance(5000);
    AnswerRegistration("SI:600 MI:600 HI:2 HB:abcdefghij0123456789 IP:192.0.2.7\r\n");
    return c;
  }

  std::string LogPath() const { return folder_ + "/PellmorayD.log"; }
  // A folder in the log's place: every write fails.
  void BreakLog() {
    std::filesystem::remove(LogPath());
    std::filesystem::create_directory(LogPath());
  }
  void MendLog() { std::filesystem::remove(LogPath()); }
};

TEST_F(FailureStreakTest, LogFailureIsToldWhenItBeginsHourlyAndWhenItEnds) {
  StartedWithHeartBeat();
  ASSERT_THAT(sim_.handlerErrors, IsEmpty());
  BreakLog();
  // Two and a half hours of a heartbeat every two seconds: 4,500 failed writes.
  sim_.Advance(2 * kHour + kHour / 2);
  ASSERT_THAT(sim_.handlerErrors, SizeIs(3));
  EXPECT_THAT(sim_.handlerErrors[0],
              AllOf(StartsWith("Ereignisse k\xF6nnen nicht in die Logdatei " + LogPath()),
                    HasSubstr("[HeartBeat: abcdefghij0123456789]")));
  EXPECT_THAT(sim_.handlerErrors[1], HasSubstr("weiterhin"));
  EXPECT_THAT(sim_.handlerErrors[2], HasSubstr("(1800 seit der letzten Meldung)"));
  EXPECT_THAT(sim_.statuses.back().event, StartsWith("Logdatei nicht schreibbar: "));
  EXPECT_GE(Sock(client_->SHeartBeat).datagrams.size(), 4500u) << "the heartbeat stopped";

  MendLog();
  sim_.Advance(2000);
  EXPECT_THAT(sim_.serviceWarnings,
              ElementsAre("Die Logdatei " + LogPath() + " ist wieder schreibbar."));
  EXPECT_THAT(LogTexts(), ElementsAre("[HeartBeat: abcdefghij0123456789]"));
  EXPECT_THAT(sim_.handlerErrors, SizeIs(3));
}

// A failure that begins in a socket handler is told as well; that handler still stops at
// the failed step.
TEST_F(FailureStreakTest, LogFailureInASocketHandlerIsTold) {
  StartedClient("[DEBUG]\r\nDebug=99\r\n[ACCOUNT]\r\nAccount=kunde\r\nPasswd=geheim\r\n");
  sim_.Advance(5000);
  BreakLog();
  AnswerRegistration("SI:600 MI:600 IP:192.0.2.7\r\n");
  ASSERT_THAT(sim_.handlerErrors, SizeIs(1));
  EXPECT_THAT(sim_.handlerErrors[0], HasSubstr("SI:600 MI:600 IP:192.0.2.7"));
}

TEST_F(FailureStreakTest, SettingsFileGoneWhileRunningIsToldOncePerStreak) {
  StartedClient("[ACCOUNT]\r\nAccount=kunde\r\nPasswd=geheim\r\n");
  const std::string ini = folder_ + "/pellmoray.ini";
  const std::string kept = folder_ + "/kept.ini";
  std::filesystem::rename(ini, kept);
  // Registration ticks every 30 s find no file for an hour and a half.
  sim_.Advance(kHour + kHour / 2);
  ASSERT_THAT(sim_.handlerErrors, SizeIs(2));
  EXPECT_EQ(sim_.handlerErrors[0],
            "Die Einstellungsdatei " + ini + " fehlt; ohne sie wird nichts aktualisiert.");
  std::filesystem::rename(kept, ini);
  sim_.Advance(60 * 1000);
  EXPECT_THAT(sim_.serviceWarnings,
              ElementsAre("Die Einstellungsdatei " + ini + " ist wieder lesbar."));
  EXPECT_THAT(sim_.handlerErrors, SizeIs(2));
}

}  // namespace
}  // namespace pellmoray::testing
