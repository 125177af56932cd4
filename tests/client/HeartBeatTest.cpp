// The heartbeat as steps on virtual time: a registration grants it, the ticks send the token.
#include "ClientFixture.h"

namespace pellmoray::testing {
namespace {

using ::testing::Contains;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string kToken = "abcdefghij0123456789";
const sim::Datagram kBeat{"10.0.0.2", 910, kToken};

class HeartBeatTest : public ClientFixture {
 protected:
  /// Started with an account that allows the heartbeat, logging everything.
  TPellmorayC& Started(const std::string& more = "") {
    // The extra text lands behind the ACCOUNT keys, so it has to open with a section header of its
    // own, as "[OPTIONS]" does. Debug=99 is high enough for the line with the token that the tests
    // look for after a tick.
    return StartedClient(
        "[DEBUG]\r\nDebug=99\r\n[ACCOUNT]\r\nAccount=kunde\r\nPasswd=geheim\r\nHeartBeat=1\r\n" +
        more);
  }

  /// A successful reply granting the heartbeat; the next registration follows a minute later.
  static std::string Grant(const std::string& seconds) {
    return "SI:1 MI:5 HI:" + seconds + " HB:" + kToken + " IP:192.0.2.7\r\n";
  }

  /// Lets the time pass to the next registration tick and answers it.
  void Registration(std::uint64_t after, const std::string& reply) {
    // The socket keeps its earlier connects, so the check compares counts: the time passed in must
    // span exactly one registration tick. A failed ASSERT leaves only this helper; the calling
    // test goes on without the reply.
    const std::size_t before = Sock(client_->SSetIP).connects.size();
    sim_.Advance(after);
    ASSERT_EQ(Sock(client_->SSetIP).connects.size(), before + 1) << "no registration tick";
    AnswerRegistration(reply);
  }

  sim::SimSocket& HeartBeat() { return Sock(client_->SHeartBeat); }
};

TEST_F(HeartBeatTest, GrantArmsOnlyPeriodsOfTwoToFiftyNineSeconds) {
  struct Case {
    const char* seconds;
    const char* event;
    std::uint32_t interval;
    std::size_t beatsIn59s;
  };
  // Beats are counted from the reply: a period of 2 s ticks at 2, 4 and so on up to 58 s, which
  // makes 29, and one of 59 s ticks once, at the very end. Refused periods leave the timer off
  // with its interval at 100 ms.
  const Case cases[] = {
      {"2", "HeartBeat ist aktiv!", 2000, 29},      {"59", "HeartBeat ist aktiv!", 59000, 1},
      {"1", "HeartBeat ist nicht aktiv!", 100, 0},  {"60", "HeartBeat ist nicht aktiv!", 100, 0},
      {"-5", "HeartBeat ist nicht aktiv!", 100, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.seconds);
    TPellmorayC& c = Started();
    Registration(5000, Grant(k.seconds));
    EXPECT_THAT(NewLogTexts(), Contains(k.event));
    EXPECT_EQ(c.TimerHeartBeat.Interval(), k.interval);
    EXPECT_EQ(c.TimerHeartBeat.Enabled(), k.beatsIn59s > 0);
    // One second short of the next registration, which SI:1 puts a minute after the reply, so no
    // other exchange falls into the count.
    sim_.Advance(59000);
    EXPECT_EQ(HeartBeat().datagrams.size(), k.beatsIn59s);
  }
}

TEST_F(HeartBeatTest, EachPeriodSendsTheTokenFromAFreshSocketAndIsNeverBroadcast) {
  Started("[OPTIONS]\r\nBroadcast=1\r\n");
  Registration(5000, Grant("30"));
  sim_.Advance(29999);
  EXPECT_THAT(HeartBeat().datagrams, IsEmpty());
  // Reaches 60 s after the reply, so the ticks at 30 and 60 s have both run. Each connects anew
  // and closes again, hence two connects and two closes.
  sim_.Advance(30001);
  EXPECT_THAT(HeartBeat().datagrams, ElementsAre(kBeat, kBeat));
  EXPECT_EQ(HeartBeat().datagrams.front().bytes.size(), 20u);
  EXPECT_THAT(HeartBeat().connects, ElementsAre("udp 10.0.0.2:910", "udp 10.0.0.2:910"));
  EXPECT_EQ(HeartBeat().closeCount, 2);
  EXPECT_TRUE(HeartBeat().IsClosed());
  EXPECT_THAT(NewLogTexts(), Contains("[HeartBeat: " + kToken + "]").Times(2));
  // The activation message proves that broadcasting is on; without it the next check would also
  // pass with broadcasts switched off.
  EXPECT_THAT(sim_.broadcasts, Contains("HeartBeat ist aktiv!"));
  EXPECT_THAT(sim_.broadcasts, Each(Not(HasSubstr("[HeartBeat"))));
}

TEST_F(HeartBeatTest, TokenReplacedWithoutArmingIsSentAsItStands) {
  struct Case {
    std::string reply;
    std::string token;
  };
  // Both replies overwrite the token but leave the running timer alone. The first carries no HB,
  // which empties the token; the second has its 300 characters cut to 255 before the unreadable HI
  // stops it.
  const Case cases[] = {
      {"HI:30\r\n", ""},  // 10 bytes or fewer: no arming step
      {"HB:" + std::string(300, 'x') + " HI:x\r\n", std::string(255, 'x')},  // HI fails
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.token.size());
    TPellmorayC& c = Started();
    Registration(5000, Grant("30"));
    Registration(60000, k.reply);
    EXPECT_EQ(c.State.HeartBeatToken, k.token);
    EXPECT_TRUE(c.TimerHeartBeat.Enabled());
    NewLogTexts();
    // The old token has already gone out at 35 and 65 s, the latter while the second registration
    // was awaited. Only what follows this count belongs to the replaced token.
    const std::size_t before = HeartBeat().datagrams.size();
    sim_.Advance(30000);
    std::vector<sim::Datagram> expected;
    // With an empty token the tick still logs its line, with nothing after the colon, but no
    // datagram is recorded.
    if (!k.token.empty()) expected.push_back({"10.0.0.2", 910, k.token});
    EXPECT_EQ(std::vector<sim::Datagram>(HeartBeat().datagrams.begin() + before,
                                         HeartBeat().datagrams.end()),
              expected);
    EXPECT_THAT(NewLogTexts(), ElementsAre("[HeartBeat: " + k.token + "]"));
  }
}

TEST_F(HeartBeatTest, PausedTickSwitchesOffUntilTheNextArmingReply) {
  TPellmorayC& c = Started();
  sim_.windows = {{7, "Pellmoray-Quillet", "TFormMain"}};
  Registration(5000, Grant("30"));  // before the watch pauses the client at 10 s
  NewLogTexts();
  sim_.Advance(30000);  // the heartbeat tick at 35 s
  EXPECT_FALSE(c.TimerHeartBeat.Enabled());
  EXPECT_THAT(HeartBeat().connects, IsEmpty());
  EXPECT_THAT(NewLogTexts(), Each(Not(HasSubstr("[HeartBeat"))));

  sim_.windows.clear();
  // Now at 100 s. The end of the pause brings the registrations back but not the heartbeat,
  // because only a reply that grants it switches the timer on.
  sim_.Advance(65000);  // the pause ended at 40 s; the registrations since go unanswered
  EXPECT_FALSE(c.Paused());
  EXPECT_FALSE(c.TimerHeartBeat.Enabled());
  EXPECT_THAT(HeartBeat().datagrams, IsEmpty());

  // Answers the registration attempt still open. The period starts at this reply, so the single
  // beat comes at 130 s.
  AnswerRegistration(Grant("30"));
  sim_.Advance(30000);
  EXPECT_THAT(HeartBeat().datagrams, ElementsAre(kBeat));
}

TEST_F(HeartBeatTest, FailedSendIsReportedAndTheNextTickSendsToTheRefreshedAddress) {
  TPellmorayC& c = Started();
  Registration(5000, Grant("30"));
  HeartBeat().FailNextUdpSend("Netzwerk ist nicht erreichbar");
  NewLogTexts();
  sim_.Advance(30000);
  EXPECT_THAT(sim_.handlerErrors, ElementsAre("Netzwerk ist nicht erreichbar"));
  EXPECT_TRUE(c.TimerHeartBeat.Enabled());
  EXPECT_TRUE(HeartBeat().IsClosed());
  // The line with the token is missing too: a tick whose send fails leaves no trace in the log,
  // only the handler error.
  EXPECT_THAT(NewLogTexts(), IsEmpty());

  HeartBeat().CompleteLookup(0, {"10.0.0.9"});  // the refresh started at 1 s answers now
  // The lookup result has to be delivered before the tick at 65 s, or that beat would still go to
  // the old address.
  sim_.RunPending();
  sim_.Advance(30000);
  // The failed beat is not among the datagrams and is not sent later; the port and token stay the
  // same and only the address changes.
  EXPECT_THAT(HeartBeat().datagrams, ElementsAre(sim::Datagram{"10.0.0.9", 910, kToken}));
  EXPECT_THAT(sim_.handlerErrors, ElementsAre("Netzwerk ist nicht erreichbar"));
}

}  // namespace
}  // namespace pellmoray::testing
