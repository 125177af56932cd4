/*
 * Calls LogEvent on a client that has read no settings and checks both places an event can reach:
 * the log file and the simulated broadcasts. Apart from the one that shows an untouched client
 * logging nothing, the tests set DebugLevel and Broadcast in State by hand first. The file is
 * written before the broadcast goes out.
 */
#include "ClientFixture.h"

namespace pellmoray::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(ClientFixture, LevelAndBroadcastMatrix) {
  struct Case {
    int debugLevel;
    bool broadcast;
    int level;
    bool written;
    bool sent;
  };
  // A level up to DebugLevel is written; a level below 99 is sent if Broadcast is on. Neither
  // depends on the other: 90 at debug level 15 is only sent, 99 at 255 only written.
  const Case cases[] = {
      {0, true, 1, false, true},     {0, true, 98, false, true},    {0, true, 99, false, false},
      {15, false, 15, true, false},  {14, false, 15, false, false}, {255, true, 99, true, false},
      {255, true, 255, true, false}, {255, true, 0, true, true},    {15, true, 90, false, true},
  };
  TPellmorayC& c = MakeClient();
  for (const Case& k : cases) {
    c.State.DebugLevel = static_cast<std::uint8_t>(k.debugLevel);
    c.State.Broadcast = k.broadcast;
    const std::size_t sentBefore = sim_.broadcasts.size();
    c.LogEvent("Ereignis verf\xFCgbar", static_cast<std::uint8_t>(k.level));
    EXPECT_EQ(NewLogTexts().size(), k.written ? 1u : 0u)
        << k.debugLevel << "/" << k.broadcast << "/" << k.level;
    EXPECT_EQ(sim_.broadcasts.size() - sentBefore, k.sent ? 1u : 0u)
        << k.debugLevel << "/" << k.broadcast << "/" << k.level;
  }
  EXPECT_EQ(sim_.broadcasts.front(), "Ereignis verf\xFCgbar");
}

TEST_F(ClientFixture, NothingIsLoggedBeforeTheSettingsAreRead) {
  TPellmorayC& c = MakeClient();
  c.LogEvent("vor dem Start", 1);
  EXPECT_THAT(LogTexts(), IsEmpty());
  EXPECT_THAT(sim_.broadcasts, IsEmpty());
}

TEST_F(ClientFixture, FileIsWrittenBeforeTheBroadcastFails) {
  TPellmorayC& c = MakeClient();
  c.State.DebugLevel = 15;
  c.State.Broadcast = true;
  sim_.failNextBroadcast = "Socket kann nicht zugewiesen werden.";
  // The injected failure covers one broadcast, so the empty event after it is both written and
  // sent.
  EXPECT_THROW(c.LogEvent("eins", 1), Error);
  c.LogEvent("", 1);
  EXPECT_THAT(LogTexts(), ElementsAre("eins", ""));
  EXPECT_THAT(sim_.broadcasts, ElementsAre(""));
}

TEST_F(ClientFixture, LongTextsAreCutWithAMarkInTheFileAndTheDatagram) {
  TPellmorayC& c = MakeClient();
  c.State.DebugLevel = 15;
  c.State.Broadcast = true;
  const std::string longest(4096, 'a');
  c.LogEvent(longest, 2);
  // The limit applies to the text alone: the first 4096 bytes stay and the mark is added after
  // them.
  c.LogEvent(longest + "b" + std::string(1 << 20, 'c'), 2);
  const std::string cut = longest +
                          " [gek\xFC"
                          "rzt]";
  EXPECT_THAT(LogTexts(), ElementsAre(longest, cut));
  EXPECT_THAT(sim_.broadcasts, ElementsAre(longest, cut));
}

}  // namespace
}  // namespace pellmoray::testing
