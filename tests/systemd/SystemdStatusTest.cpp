#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>

#include "platform/posix/SystemdUnit.h"

namespace pellmoray {
namespace {

// Local time is UTC here, so that the expected clock readings hold on any machine.
class StatusLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz == nullptr ? "" : tz;
    hadTz_ = tz != nullptr;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    if (hadTz_)
      ::setenv("TZ", saved_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

  static constexpr std::time_t kNow = 1797397500;  // 2026-12-16 05:05:00 UTC

 private:
  std::string saved_;
  bool hadTz_ = false;
};

TEST_F(StatusLineTest, ShowsTheNextRegistrationAsClockTime) {
  EXPECT_EQ(StatusLine("Aktualisierung abgeschlossen, IP 192.0.2.20", kNow + 21 * 60, kNow),
            "Aktualisierung abgeschlossen, IP 192.0.2.20; n\xC3\xA4"
            "chste Aktualisierung 05:26");
}

TEST_F(StatusLineTest, AddsTheDateWhenTheRegistrationIsNotDueToday) {
  EXPECT_EQ(StatusLine("Aktualisierung FEHLERHAFT", kNow + 19 * 3600, kNow),
            "Aktualisierung FEHLERHAFT; n\xC3\xA4"
            "chste Aktualisierung 17.12. 00:05");
}

TEST_F(StatusLineTest, LeavesTheTimeOutWhenNoneIsDue) {
  EXPECT_EQ(StatusLine("Pellmoray-Quillet l\xE4uft; der Dienst setzt aus", 0, kNow),
            "Pellmoray-Quillet l\xC3\xA4uft; der Dienst setzt aus");
}

// The status datagram is a list of lines; a provider's message must not add one.
TEST_F(StatusLineTest, KeepsAProvidersTextOnOneBoundedLine) {
  const std::string line =
      StatusLine("Meldung des Servers: a\nREADY=1\rb" + std::string(500, 'x'), 0, kNow);
  EXPECT_EQ(line.substr(0, 34), "Meldung des Servers: a READY=1 bxx");
  EXPECT_EQ(line.size(), 200u);
}

// The due time is the wait rounded up to the whole second, shown to the minute; a wait of
// nothing is no due time at all.
TEST_F(StatusLineTest, DueTimeIsTheWaitRoundedUpToTheSecondShownToTheMinute) {
  const std::time_t now = kNow + 58;  // 05:05:58
  const struct {
    const char* name;
    std::uint32_t waitMs;
    const char* shown;  // nullptr: no due time
  } rows[] = {
      {"NoneDue", 0, nullptr},
      {"AMillisecondIsAWholeSecond", 1, "05:05"},          // 05:05:59
      {"AWholeSecondStaysAsItIs", 1000, "05:05"},          // 05:05:59
      {"AMillisecondMoreIsTheNextSecond", 1001, "05:06"},  // 05:06:00
      {"TheLongestWait", 4294967295u, "03.02. 22:08"},     // 49 days 17:02:48 later
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string line = StatusLine("Gestartet", RegistrationDue(now, row.waitMs), now);
    if (row.shown == nullptr)
      EXPECT_EQ(line, "Gestartet");
    else
      EXPECT_EQ(line, std::string("Gestartet; n\xC3\xA4"
                                  "chste Aktualisierung ") +
                          row.shown);
  }
}

// Every control byte of a provider's text turns into a blank, so that none can break the
// line; the other bytes stay, in UTF-8.
TEST_F(StatusLineTest, EveryControlByteOfAProvidersTextBecomesABlank) {
  std::string controls;
  for (int byte = 0; byte < 0x20; ++byte) controls += static_cast<char>(byte);
  controls += '\x7F';
  EXPECT_EQ(StatusLine("M1:" + controls + "~ \xE4\x80", 0, kNow),
            "M1:" + std::string(33, ' ') + "~ \xC3\xA4\xE2\x82\xAC");
}

struct WatchdogCase {
  const char* name;
  const char* usec;
  const char* pid;
  std::uint64_t expected;
};

// A row shows up in failure messages by its name, not by its bytes.
void PrintTo(const WatchdogCase& row, std::ostream* out) {
  *out << row.name;
}

class WatchdogIntervalTest : public ::testing::TestWithParam<WatchdogCase> {};

TEST_P(WatchdogIntervalTest, ReadsWhatSystemdAsksOfThisProcess) {
  EXPECT_EQ(WatchdogInterval(GetParam().usec, GetParam().pid, 4711), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Environment, WatchdogIntervalTest,
                         ::testing::Values(WatchdogCase{"NotAsked", nullptr, nullptr, 0},
                                           WatchdogCase{"Asked", "60000000", nullptr, 60000000},
                                           WatchdogCase{"AskedOfThisProcess", "2000000", "4711",
                                                        2000000},
                                           WatchdogCase{"AskedOfAnother", "2000000", "4712", 0},
                                           WatchdogCase{"Empty", "", nullptr, 0},
                                           WatchdogCase{"NotANumber", "60s", nullptr, 0},
                                           WatchdogCase{"Negative", "-5", nullptr, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The loop feeds the watchdog at half the interval, never more often than every
// millisecond and never less often than every hour.
TEST(WatchdogFeedTest, HalfTheIntervalWithinAMillisecondAndAnHour) {
  const struct {
    const char* name;
    std::uint64_t interval, feed;
  } rows[] = {
      {"Unit", 60000000, 30000000},
      {"Short", 200000, 100000},
      {"AtTheFloor", 2000, 1000},
      {"BelowTheFloor", 1999, 1000},
      {"Nothing", 1, 1000},
      {"AtTheCeiling", 7200000000, 3600000000},
      {"Huge", UINT64_MAX, 3600000000},
  };
  for (const auto& row : rows)
    EXPECT_EQ(WatchdogFeedMicroseconds(row.interval), row.feed) << row.name;
}

}  // namespace
}  // namespace pellmoray
