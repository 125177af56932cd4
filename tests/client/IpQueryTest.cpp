// The IP query cycle as steps on virtual time: tick, connect, request, reply, schedule.
#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ClientFixture.h"

namespace pellmoray::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kAccount = "[ACCOUNT]\r\nAccount=kunde\r\nPasswd=geheim\r\n";
constexpr std::uint32_t kQueryInterval = 300000;  // MI:5
constexpr std::uint32_t kRetry = 30000;

class IpQueryTest : public ClientFixture {
 protected:
  /// Started with an account; the registration at 5 s learns 192.0.2.7, sets the update
  /// interval to ten minutes and arms the query every five minutes.
  TPellmorayC& Registered() {
    TPellmorayC& c = StartedClient(std::string("[DEBUG]\r\nDebug=15\r\n") + kAccount);
    sim::SimSocket& setIP = Sock(c.SSetIP);
    sim_.Advance(5000);
    setIP.CompleteConnect();
    sim_.RunPending();
    setIP.Deliver("SI:10 MI:5 HI:30 HB:abcdefghij0123456789 IP:192.0.2.7\r\n");
    sim_.RunPending();
    NewLogTexts();
    return c;
  }

  /// Started without an account and with the query switched on by hand: the first query
  /// tick comes at 5 s.
  TPellmorayC& Querying(const std::string& debug = "15") {
    TPellmorayC& c = StartedClient("[DEBUG]\r\nDebug=" + debug + "\r\n");
    c.TimerMyIP.SetEnabled(true);
    NewLogTexts();
    return c;
  }

  /// The first query tick. The registration tick at the same moment finds no account and
  /// says so, once.
  void FirstQueryTick() {
    sim_.Advance(5000);
    EXPECT_THAT(NewLogTexts(), ElementsAre("Kein Account eingetragen, keine Aktualisierung."));
  }

  sim::SimSocket& MyIP() { return Sock(client_->SMyIP); }

  long TimesLogged(const std::string& text) const {
    const std::vector<std::string> texts = LogTexts();
    return std::count(texts.begin(), texts.end(), text);
  }

  /// The server accepts the query and answers; each piece arrives with its own data event.
  void Answer(const std::vector<std::string>& pieces) {
    MyIP().CompleteConnect();
    sim_.RunPending();
    for (const std::string& piece : pieces) MyIP().Deliver(piece);
    sim_.RunPending();
  }
};

TEST_F(IpQueryTest, FailedAttemptSendsNothingAndTheRetrySendsTheCodeLine) {
  TPellmorayC& c = Querying();  // no account: the query runs all the same
  FirstQueryTick();
  EXPECT_THAT(MyIP().connects, ElementsAre("tcp 10.0.0.1:900"));
  MyIP().CompleteConnect(10061);  // refused
  sim_.RunPending();
  EXPECT_THAT(MyIP().sent, IsEmpty());
  EXPECT_TRUE(MyIP().IsClosed());

  sim_.Advance(kRetry - 1);
  EXPECT_EQ(MyIP().connects.size(), 1u);
  sim_.Advance(1);
  ASSERT_EQ(MyIP().connects.size(), 2u);
  MyIP().CompleteConnect();
  sim_.RunPending();
  EXPECT_THAT(MyIP().sent, ElementsAre("AuthCode=ABCDEF123D\r\n"));
  EXPECT_EQ(MyIP().sent.front().size(), 21u);
  EXPECT_THAT(Sock(c.SSetIP).connects, IsEmpty());
  EXPECT_EQ(c.State.QueryErrors, 0);
  EXPECT_THAT(NewLogTexts(), IsEmpty());
}

TEST_F(IpQueryTest, ReplyIsAcceptedWhenSevenToSixteenBytesPrecedeItsLastByte) {
  struct Case {
    std::vector<std::string> pieces;
    std::optional<std::string> address;
  };
  const Case cases[] = {
      {{"1.2.3.\n"}, std::nullopt},                  // 7 bytes
      {{"1.2.3.4\n"}, "1.2.3.4"},                    // 8 bytes
      {{"abcdefghijklmnop\n"}, "abcdefghijklmnop"},  // 17 bytes, content not examined
      {{"abcdefghijklmnopq\n"}, std::nullopt},       // 18 bytes
      {{"\n"}, std::nullopt},
      {{"192.0.2.7\r\n"}, "192.0.2.7\r"},
      {{"192.0.2.7"}, "192.0.2."},
      {{std::string("198.51.100.7\0zz\n", 16)}, "198.51.100."},
      {{"192.0.", "2.10\n"}, std::nullopt},  // only what waits at the first event counts
  };
  TPellmorayC& c = Querying();
  FirstQueryTick();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.pieces.front());
    const std::string before = c.State.CurrentIP;
    c.State.QueryErrors = 3;
    Answer(k.pieces);
    EXPECT_TRUE(MyIP().IsClosed());
    if (k.address) {
      // Every accepted address here differs from the last one; the first meets an empty
      // KnownIP, which counts as new as well.
      EXPECT_THAT(NewLogTexts(),
                  ElementsAre("IP Adresse ermittelt.", "Neue IP Adresse: " + *k.address));
      EXPECT_EQ(c.State.CurrentIP, *k.address);
      EXPECT_EQ(c.State.KnownIP, *k.address);
      EXPECT_EQ(c.State.QueryErrors, 0);
      EXPECT_EQ(c.TimerSetIP.Interval(), 5000u);
    } else {
      EXPECT_THAT(NewLogTexts(), IsEmpty());
      EXPECT_EQ(c.State.CurrentIP, before);
      EXPECT_EQ(c.State.QueryErrors, 3);
      EXPECT_EQ(c.TimerSetIP.Interval(), kRetry);
    }
    EXPECT_EQ(c.TimerMyIP.Interval(), kRetry);
    sim_.Advance(kRetry);
  }
}

TEST_F(IpQueryTest, SameAddressRestartsTheQueryIntervalFromTheReply) {
  TPellmorayC& c = Registered();
  sim_.Advance(kQueryInterval);
  ASSERT_EQ(MyIP().connects.size(), 1u);
  sim_.Advance(2000);  // the server takes its time
  Answer({"192.0.2.7\n"});
  EXPECT_THAT(NewLogTexts(), ElementsAre("IP Adresse ermittelt."));
  EXPECT_EQ(c.TimerSetIP.Interval(), 600000u);
  EXPECT_EQ(c.TimerMyIP.Interval(), kQueryInterval);

  sim_.Advance(kQueryInterval - 1);
  EXPECT_EQ(MyIP().connects.size(), 1u);
  sim_.Advance(1);
  EXPECT_EQ(MyIP().connects.size(), 2u);
}

TEST_F(IpQueryTest, NewAddressIsRegisteredFiveSecondsLaterAndQueriedAgainAfterTheRetry) {
  TPellmorayC& c = Registered();
  sim_.Advance(kQueryInterval);  // the query tick
  sim_.Advance(2000);
  Answer({"198.51.100.4\n"});
  EXPECT_THAT(NewLogTexts(), ElementsAre("IP Adresse ermittelt.", "Neue IP Adresse: 198.51.100.4"));
  EXPECT_EQ(c.State.KnownIP, "198.51.100.4");  // before any registration confirms it

  sim::SimSocket& setIP = Sock(c.SSetIP);
  sim_.Advance(4999);
  EXPECT_EQ(setIP.connects.size(), 1u);
  sim_.Advance(1);
  EXPECT_EQ(setIP.connects.size(), 2u);

  sim_.Advance(kRetry - 7000 - 1);  // the tick was 7 s ago
  EXPECT_EQ(MyIP().connects.size(), 1u);
  sim_.Advance(1);
  EXPECT_EQ(MyIP().connects.size(), 2u);
}

// The registration and the query tick together; the registration's reply comes before the
// query's, and the query then finds the address that reply left the client with.
struct ReplyInBetween {
  const char* name;
  std::string address;      // what the registration's reply and the query's reply carry
  std::uint32_t countdown;  // the registration's, from its reply
  std::vector<std::string> registrationLog;
};

void PrintTo(const ReplyInBetween& row, std::ostream* out) {
  *out << row.name;
}

class RegistrationReplyInBetweenTest : public IpQueryTest,
                                       public ::testing::WithParamInterface<ReplyInBetween> {};

// The query changes nothing of the registration's countdown, which runs from the
// registration's reply.
TEST_P(RegistrationReplyInBetweenTest, QueryReplyKeepsTheRegistrationsCountdown) {
  const ReplyInBetween& k = GetParam();
  TPellmorayC& c = StartedClient(std::string("[DEBUG]\r\nDebug=15\r\n") + kAccount);
  sim::SimSocket& setIP = Sock(c.SSetIP);
  sim_.Advance(5000);
  AnswerRegistration("SI:5 MI:5 IP:192.0.2.7\r\n");  // both cycles every five minutes
  sim_.Advance(kQueryInterval);                      // both tick
  ASSERT_EQ(setIP.connects.size(), 2u);
  ASSERT_EQ(MyIP().connects.size(), 1u);
  sim_.Advance(1000);
  NewLogTexts();
  AnswerRegistration("SI:5 MI:5 IP:" + k.address + "\r\n");
  EXPECT_EQ(NewLogTexts(), k.registrationLog);
  sim_.Advance(1000);
  Answer({k.address + "\n"});
  EXPECT_THAT(NewLogTexts(), ElementsAre("IP Adresse ermittelt."));

  sim_.Advance(k.countdown - 1000 - 1);
  EXPECT_EQ(setIP.connects.size(), 2u) << "dialled before the countdown ran out";
  sim_.Advance(1);
  EXPECT_EQ(setIP.connects.size(), 3u) << "the query restarted the countdown";
}

INSTANTIATE_TEST_SUITE_P(Replies, RegistrationReplyInBetweenTest,
                         ::testing::Values(ReplyInBetween{"AddressUnchanged",
                                                          "192.0.2.7",
                                                          kQueryInterval,
                                                          {"Aktualisierung abgeschlossen."}},
                                           ReplyInBetween{"AddressNewToTheRegistration",
                                                          "198.51.100.4",
                                                          5000,
                                                          {"Aktualisierung abgeschlossen.",
                                                           "Neue IP Adresse: 198.51.100.4"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IpQueryTest, QueryIntervalZeroStopsTheQueryAfterAnUnchangedAddress) {
  TPellmorayC& c = Querying();
  c.State.KnownIP = "192.0.2.7";
  c.State.QueryInterval = 0;  // the server sent MI:0
  FirstQueryTick();
  Answer({"192.0.2.7\n"});
  EXPECT_TRUE(c.TimerMyIP.Enabled());
  EXPECT_EQ(c.TimerMyIP.Interval(), 0u);
  sim_.Advance(3600000);
  EXPECT_EQ(MyIP().connects.size(), 1u);
}

TEST_F(IpQueryTest, DataEventWithNothingWaitingChangesNothing) {
  TPellmorayC& c = Querying();
  FirstQueryTick();
  c.State.QueryErrors = 2;
  Answer({""});
  EXPECT_FALSE(MyIP().IsClosed());
  EXPECT_THAT(NewLogTexts(), IsEmpty());
  EXPECT_EQ(c.State.QueryErrors, 2);
  EXPECT_EQ(c.TimerMyIP.Interval(), kRetry);

  MyIP().Deliver("192.0.2.7\n");  // the connection is still there to be read
  sim_.RunPending();
  EXPECT_EQ(c.State.CurrentIP, "192.0.2.7");
}

TEST_F(IpQueryTest, CloseAndConnectFailingInOneTickCountTwice) {
  TPellmorayC& c = Querying();
  FirstQueryTick();  // this attempt never completes
  MyIP().FailNextClose("Socket-Fehler 10038");
  sim_.Advance(kRetry);  // the leftover cannot be closed, so it cannot connect either
  EXPECT_EQ(c.State.QueryErrors, 2);
  EXPECT_THAT(NewLogTexts(), ElementsAre("*** ERROR ***", "TimerMyIPTimer: Socket-Fehler 10038",
                                         "Die aktuelle IP konnte nicht ermittelt werden."));
  EXPECT_THAT(sim_.handlerErrors, IsEmpty());

  sim_.Advance(kRetry);  // the socket is still usable
  EXPECT_EQ(MyIP().closeCount, 1);
  EXPECT_EQ(MyIP().connects.size(), 2u);
}

TEST_F(IpQueryTest, PausedTickOnlyReportsTheDesktopClient) {
  TPellmorayC& c = Querying("97");
  sim_.windows = {{7, "Pellmoray-Quillet", "TFormMain"}};  // found by the watch at 10 s
  c.TimerMyIP.SetInterval(20000);
  const std::string paused = "MyIP: Windows Client is runnig...";
  sim_.Advance(20000);
  EXPECT_EQ(TimesLogged(paused), 1);
  EXPECT_EQ(c.TimerMyIP.Interval(), 20000u);
  sim_.Advance(20000);
  EXPECT_EQ(TimesLogged(paused), 2);
  EXPECT_THAT(MyIP().connects, IsEmpty());
}

class PausedTickLevelTest : public IpQueryTest, public ::testing::WithParamInterface<int> {};

// The paused query's tick is an event of level 97: a lower debug level leaves it out.
TEST_P(PausedTickLevelTest, IsLoggedFromDebugLevel97On) {
  TPellmorayC& c = Querying(std::to_string(GetParam()));
  sim_.windows = {{7, "Pellmoray-Quillet", "TFormMain"}};  // found by the watch at 10 s
  c.TimerMyIP.SetInterval(20000);
  sim_.Advance(20000);
  ASSERT_TRUE(c.Paused());
  EXPECT_EQ(TimesLogged("MyIP: Windows Client is runnig..."), GetParam() >= 97 ? 1 : 0);
  EXPECT_THAT(MyIP().connects, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(DebugLevels, PausedTickLevelTest, ::testing::Values(96, 97),
                         [](const auto& info) { return "Debug" + std::to_string(info.param); });

}  // namespace
}  // namespace pellmoray::testing
