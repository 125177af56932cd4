// Scenarios of the registration update cycle on the simulated components: the tick dials
// the update server, the connection carries one request, and the reply sets the schedule
// of every cycle. Each scenario reads as steps: let time pass, expect the connection,
// complete it, expect the request, deliver the reply, expect the log and the next tick.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ClientFixture.h"

namespace pellmoray::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr std::uint64_t kFirstTick = 5000;          // after the start
constexpr std::uint64_t kRetry = 30000;             // after every tick that dials
constexpr std::uint64_t kServerDelay = 2000;        // the server answers this long after the tick
const std::string kToken = "abcdefghij0123456789";  // a granted heartbeat token: 20 characters
const std::string kGeheimDigest = "e8636ea013e682faf61f56ce1cb1ab5c";  // MD5 of "geheim"
const std::string kNoAccountEvent = "Kein Account eingetragen, keine Aktualisierung.";

// Builds a settings file whose last section is [ACCOUNT], so accountExtra lands in that section
// and must consist of whole lines ending in CRLF. The default level 99 is the highest any scenario
// here uses, so a missing log text is not merely filtered out.
std::string AccountIni(const std::string& accountExtra = "", int debug = 99) {
  return "[DEBUG]\r\nDebug=" + std::to_string(debug) +
         "\r\n[ACCOUNT]\r\nAccount=kunde\r\nPasswd=geheim\r\n" + accountExtra;
}

// Table rows show up in test names and failure messages by their name, not by their bytes.
template <typename Row>
requires requires(const Row& row) {
  // The constraint limits the template to types with a name member, so other parameters, such as
  // the bool of the hanging suite, keep the stock printer. GoogleTest finds this overload because
  // the rows live in the same namespace.
  row.name;
}
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

// Gives each instantiated test the name of its row. GoogleTest accepts only letters, digits and
// underscores there and refuses duplicates within a suite, so a new row needs a fresh name of that
// form.
struct RowName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return info.param.name;
  }
};

class RegistrationTest : public ClientFixture {
 protected:
  // Comes first in each scenario, because SetIP reads client_. Emptying the log here means that a
  // later NewLogTexts shows only what the scenario itself caused.
  TPellmorayC& Start(const std::string& ini = AccountIni()) {
    TPellmorayC& c = StartedClient(ini);
    NewLogTexts();  // the start event
    return c;
  }
  sim::SimSocket& SetIP() { return Sock(client_->SSetIP); }
  std::size_t Connects() { return SetIP().connects.size(); }

  /// The first registration tick, five seconds after the start, dials the update server.
  void FirstTick() {
    sim_.Advance(kFirstTick);
    EXPECT_THAT(SetIP().connects, ElementsAre("tcp 10.0.0.1:900"));
  }
  // Ends the pending connection attempt: 0 means connected, anything else is the error the client
  // gets. The pending events run before it returns, so the request is already in sent when the
  // scenario looks.
  void Accept(std::uint16_t code = 0) {
    SetIP().CompleteConnect(code);
    sim_.RunPending();
  }
  /// The server answers a while after the tick, so that "after the tick" and "after the
  /// reply" are different moments.
  void Reply(const std::string& bytes) {
    sim_.Advance(kServerDelay);
    SetIP().Deliver(bytes);
    sim_.RunPending();
  }
  // Runs one full exchange for a tick that has already dialled. When it returns, kServerDelay has
  // passed since that tick, which the expectations on the next tick have to take into account.
  void Cycle(const std::string& reply) {
    Accept();
    Reply(reply);
  }
  /// The next registration tick dials exactly ms from now, not a millisecond earlier.
  ::testing::AssertionResult NextTickIn(std::uint64_t ms) {
    // The clock really moves on by ms, so calls can be chained from tick to tick. ms must be at
    // least 1, since ms - 1 would wrap around at 0. Only dialling is seen: a tick that finds no
    // account or is paused counts as no tick.
    const std::size_t before = Connects();
    sim_.Advance(ms - 1);
    if (Connects() != before)
      return ::testing::AssertionFailure() << "dialled before " << ms << " ms had passed";
    sim_.Advance(1);
    // Exactly one new connection is asked for, so a tick that dialled twice in this millisecond
    // fails as well.
    if (Connects() != before + 1)
      return ::testing::AssertionFailure() << "no tick dialled at " << ms << " ms";
    return ::testing::AssertionSuccess();
  }
  /// Both server names resolve at once, so the address refresh keeps its own schedule.
  void AnswerLookups() {
    // Scenarios call this before Start, so that the refresh after the start already finds its
    // answers. The first address is the one FirstTick expects to be dialled.
    sim_.SetLookupAnswer("update.sim", 0, {"10.0.0.1"});
    sim_.SetLookupAnswer("heartbeat.sim", 0, {"10.0.0.2"});
  }
  // Returns the whole log file, from the start event on and with whatever surrounds the texts,
  // whereas NewLogTexts gives only the recent event texts.
  std::string LogFile() const {
    std::ifstream in(folder_ + "/PellmorayD.log", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
};

// --- The tick --------------------------------------------------------------------------

TEST_F(RegistrationTest, PausedTickOnlyLogsAndKeepsSettingsAndInterval) {
  TPellmorayC& c = Start();
  c.State.DesktopClientRunning = true;
  // The new account is written while the client is paused. That State.Account still says "kunde"
  // after the tick shows that the settings were not read again.
  WriteIni("[DEBUG]\r\nDebug=99\r\n[ACCOUNT]\r\nAccount=andere\r\nPasswd=neu\r\n");
  sim_.Advance(kFirstTick);
  EXPECT_THAT(NewLogTexts(), ElementsAre("SetIP: Windows Client is runnig..."));
  EXPECT_THAT(SetIP().connects, IsEmpty());
  EXPECT_EQ(c.State.Account, "kunde");
  // A paused tick leaves the interval at 5 s instead of the 30 s of a tick that goes on, so the
  // pause is checked again soon.
  EXPECT_EQ(c.TimerSetIP.Interval(), 5000u);
}

struct MissingCredentials {
  const char* name;
  const char* ini;  // nullptr: the settings file is gone
};

class RegistrationWithoutCredentialsTest
    : public RegistrationTest,
      public ::testing::WithParamInterface<MissingCredentials> {};

// Either half of the credentials missing is enough to stop the tick before it dials. This is not a
// failed update, so UpdateErrors stays 0 and only the one event reports it.
TEST_P(RegistrationWithoutCredentialsTest, TickSaysOnceThatNoAccountIsSetAndComesBackIn30s) {
  TPellmorayC& c = Start(GetParam().ini ? GetParam().ini : AccountIni());
  // The client starts with a complete file, which is then deleted, so it is the tick itself that
  // has to cope with the file being gone.
  if (!GetParam().ini) std::filesystem::remove(folder_ + "/pellmoray.ini");
  sim_.Advance(kFirstTick);
  EXPECT_THAT(SetIP().connects, IsEmpty());
  EXPECT_THAT(NewLogTexts(), ElementsAre(kNoAccountEvent));
  EXPECT_EQ(c.TimerSetIP.Interval(), kRetry);
  EXPECT_EQ(c.State.UpdateErrors, 0);
  // The ticks go on every 30 s without a word: the one event tells what is wrong.
  sim_.Advance(2 * kRetry);
  EXPECT_THAT(SetIP().connects, IsEmpty());
  EXPECT_THAT(NewLogTexts(), IsEmpty());
  // Restoring the account is enough for the next tick to dial, without a restart, because the tick
  // reads the settings anew.
  WriteIni(AccountIni());
  EXPECT_TRUE(NextTickIn(kRetry));
}

INSTANTIATE_TEST_SUITE_P(
    , RegistrationWithoutCredentialsTest,
    ::testing::Values(
        MissingCredentials{"NoAccount", "[DEBUG]\r\nDebug=99\r\n[ACCOUNT]\r\nPasswd=geheim\r\n"},
        MissingCredentials{"NoPassword", "[DEBUG]\r\nDebug=99\r\n[ACCOUNT]\r\nAccount=kunde\r\n"},
        MissingCredentials{"BothEmpty",
                           "[DEBUG]\r\nDebug=99\r\n[ACCOUNT]\r\nAccount=\r\nPasswd=\r\n"},
        MissingCredentials{"NoSettingsFile", nullptr}),
    RowName());

// Follows the once-only event through a change of state. It is told at 5 s, the tick at 35 s finds
// an account and dials, the tick at 65 s finds the password gone and tells it again, and the tick
// at 95 s is silent.
TEST_F(RegistrationTest, NoAccountIsToldAgainOnlyAfterOneWasSetAndRemoved) {
  Start("[DEBUG]\r\nDebug=99\r\n");
  sim_.Advance(kFirstTick);
  EXPECT_THAT(NewLogTexts(), ElementsAre(kNoAccountEvent));
  WriteIni(AccountIni());
  EXPECT_TRUE(NextTickIn(kRetry));
  EXPECT_THAT(NewLogTexts(), IsEmpty());
  // The account goes again while a connection of its registration still hangs.
  WriteIni("[DEBUG]\r\nDebug=99\r\n[ACCOUNT]\r\nAccount=kunde\r\n");
  sim_.Advance(kRetry);
  EXPECT_THAT(NewLogTexts(), ElementsAre(kNoAccountEvent));
  // Still the one connection of the tick at 35 s: without a password the tick does not dial, even
  // though an earlier attempt is unfinished.
  EXPECT_EQ(Connects(), 1u);
  sim_.Advance(kRetry);
  EXPECT_THAT(NewLogTexts(), IsEmpty());
}

// A restart forgets that the event was already told. It does not reset the timer's interval, so
// the first tick after it comes after 30 s and not after 5 s.
TEST_F(RegistrationTest, NoAccountIsToldAgainAfterARestart) {
  TPellmorayC& c = Start("");
  sim_.Advance(kFirstTick);
  EXPECT_THAT(NewLogTexts(), ElementsAre(kNoAccountEvent));
  c.StopClient();
  c.StartClient("");
  NewLogTexts();         // stop and start
  sim_.Advance(kRetry);  // the interval the last tick left
  EXPECT_THAT(NewLogTexts(), ElementsAre(kNoAccountEvent));
}

TEST_F(RegistrationTest, ConnectionThatCannotStartIsCountedAndRefreshesAddresses) {
  AnswerLookups();
  TPellmorayC& c = Start();
  // Stopping one millisecond before the tick lets the address refresh finish and settle on its 12
  // hour interval. The 1000 ms seen after the failure can then only come from the tick.
  sim_.Advance(kFirstTick - 1);
  NewLogTexts();  // the address refresh after the start
  ASSERT_EQ(c.TimerDNS.Interval(), 43200000u);
  SetIP().FailNextConnect("Kein Socket frei");
  sim_.Advance(1);
  // The simulated socket records only attempts that started, so a refused start leaves the list
  // empty.
  EXPECT_THAT(SetIP().connects, IsEmpty());
  EXPECT_THAT(NewLogTexts(), ElementsAre("Aktualisierung konnte nicht durchgef\xFChrt werden."));
  EXPECT_EQ(c.State.UpdateErrors, 1);
  EXPECT_EQ(c.TimerDNS.Interval(), 1000u);
  const std::size_t lookups = SetIP().lookups.size();
  sim_.Advance(1000);
  EXPECT_EQ(SetIP().lookups.size(), lookups + 1);
  // The socket stays usable: the next tick dials and reports the failure.
  EXPECT_TRUE(NextTickIn(kRetry - 1000));
  Accept();
  ASSERT_EQ(SetIP().sent.size(), 1u);
  EXPECT_THAT(Decode(SetIP().sent[0]), HasSubstr("&ec=1&"));
}

// An attempt that starts but ends with an error is treated more mildly than one that cannot start:
// the socket is closed, but nothing is logged and UpdateErrors stays 0. The next tick is the only
// retry.
TEST_F(RegistrationTest, FailedAttemptSendsNothingAndIsRetriedByTheNextTick) {
  TPellmorayC& c = Start();
  FirstTick();
  Accept(10061);
  EXPECT_THAT(SetIP().sent, IsEmpty());
  EXPECT_TRUE(SetIP().IsClosed());
  EXPECT_THAT(NewLogTexts(), IsEmpty());
  EXPECT_EQ(c.State.UpdateErrors, 0);
  EXPECT_TRUE(NextTickIn(kRetry));
}

// The parameter says whether the server accepts the connection: true means it accepts and then
// stays silent, false means the attempt never ends.
class RegistrationHangingTest : public RegistrationTest,
                                public ::testing::WithParamInterface<bool> {};

TEST_P(RegistrationHangingTest, NextTickClosesTheConnectionAndDialsAgain) {
  TPellmorayC& c = Start();
  FirstTick();
  const bool accepted = GetParam();
  if (accepted) Accept();
  EXPECT_EQ(SetIP().sent.size(), accepted ? 1u : 0u);
  EXPECT_TRUE(NextTickIn(kRetry));
  // Exactly one close, made by the second tick. Without it the old connection would still occupy
  // the socket when the tick dials again.
  EXPECT_EQ(SetIP().closeCount, 1);
  EXPECT_EQ(SetIP().state(), sim::SocketState::Connecting);
  EXPECT_THAT(NewLogTexts(), IsEmpty());
  EXPECT_EQ(c.State.UpdateErrors, 0);
}

INSTANTIATE_TEST_SUITE_P(, RegistrationHangingTest, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "ServerSilent" : "NeverConnects");
                         });

// A failing close does not end the tick. The error is logged and counted, the tick still tries to
// connect, and that failure is counted too, which makes 2. The connection list keeps only the
// entry of the first tick.
TEST_F(RegistrationTest, CloseAndConnectFailingInOneTickCountTwice) {
  TPellmorayC& c = Start();
  FirstTick();  // this attempt never ends
  SetIP().FailNextClose("Verbindung klemmt");
  SetIP().FailNextConnect("Kein Socket frei");
  sim_.Advance(kRetry);
  EXPECT_THAT(NewLogTexts(), ElementsAre("*** ERROR ***", "TimerSetIPTimer: Verbindung klemmt",
                                         "Aktualisierung konnte nicht durchgef\xFChrt werden."));
  EXPECT_EQ(c.State.UpdateErrors, 2);
  EXPECT_EQ(SetIP().connects.size(), 1u);
}

// --- The request -----------------------------------------------------------------------

TEST_F(RegistrationTest, RequestCarriesTheSettingsReadAtConnectAndBothErrorCounts) {
  TPellmorayC& c = Start();
  c.State.UpdateErrors = 4;
  c.State.QueryErrors = 2;
  FirstTick();
  // Written between the tick and the accept. The request below carries these values, so the
  // settings are read when the connection stands, not when the tick dials. A bare Expire=3 goes
  // out as "3M".
  WriteIni(
      "[ACCOUNT]\r\nAccount=andere\r\nPasswd=neu\r\nExpire=3\r\nMX=mx.example.net\r\n"
      "Notify=0\r\nNotify2=info@example.net\r\n");
  Accept();
  ASSERT_EQ(SetIP().sent.size(), 1u);
  const std::string& wire = SetIP().sent[0];
  EXPECT_EQ(wire.back(), '\n');
  // Comparing the whole text fixes the order of the fields as well. The two counters set above
  // come back as ec=4 and ec2=2, and the password appears only as a digest.
  EXPECT_EQ(Decode(wire),
            "AuthCode=ABCDEF123D&Account=andere&Domain=dyn.sim"
            "&Passwd=83bf4d1f7e17f7873085cd70cb38ef40&Expire=3M&MX=mx.example.net"
            "&Notify=0&Notify2=info@example.net&ec=4&ec2=2&build=300176");
}

TEST_F(RegistrationTest, EveryConnectionCarriesExactlyOneRequest) {
  Start();
  FirstTick();
  Accept();
  // The client must not take a further event on the same connection as a cue to send again, so the
  // count of requests has to stay at 1.
  SetIP().Deliver("");  // a data event with nothing to read
  sim_.RunPending();
  ASSERT_EQ(SetIP().sent.size(), 1u);
  // With no optional settings in the file, Expire and Notify carry defaults, Notify2 is sent empty
  // and MX is left out altogether.
  EXPECT_EQ(Decode(SetIP().sent[0]),
            "AuthCode=ABCDEF123D&Account=kunde&Domain=dyn.sim&Passwd=" + kGeheimDigest +
                "&Expire=10M&Notify=1&Notify2=&ec=0&ec2=0&build=300176");
  ASSERT_TRUE(NextTickIn(kRetry));
  Accept();
  EXPECT_EQ(SetIP().sent.size(), 2u);
}

// Looks at each way out of the client that the simulation records: the request as sent and
// decoded, the log file and the broadcasts. The request is encoded on the wire, so searching the
// raw bytes alone would prove little.
TEST_F(RegistrationTest, PasswordNeverAppearsInPlain) {
  const std::string password = "Kennwort-im-Klartext";
  Start("[OPTIONS]\r\nBroadcast=1\r\n[DEBUG]\r\nDebug=99\r\n[ACCOUNT]\r\nAccount=kunde\r\nPasswd=" +
        password + "\r\n");
  FirstTick();
  Cycle("SI:10 MI:5 IP:192.0.2.7\n");
  ASSERT_EQ(SetIP().sent.size(), 1u);
  EXPECT_THAT(SetIP().sent[0], Not(HasSubstr(password)));
  EXPECT_THAT(Decode(SetIP().sent[0]), HasSubstr("&Passwd=43cc045bdab77c0ba75c9e08d2f71d85&"));
  EXPECT_THAT(Decode(SetIP().sent[0]), Not(HasSubstr(password)));
  EXPECT_THAT(LogFile(), Not(HasSubstr(password)));
  // Broadcast=1 in the settings is there for this check. With no datagrams the loop below would
  // pass without testing anything.
  ASSERT_THAT(sim_.broadcasts, Not(IsEmpty()));
  for (const std::string& datagram : sim_.broadcasts)
    EXPECT_THAT(datagram, Not(HasSubstr(password)));
}

// --- Replies that leave the retry interval of the tick ----------------------------------

struct RetryReply {
  const char* name;
  std::string reply;
  bool queryEnabled;            // TimerMyIP switched on by the reply
  std::int32_t updateInterval;  // 0: "SI" never read
  std::string token;            // "HB" as stored
};

class RegistrationRetryTest : public RegistrationTest,
                              public ::testing::WithParamInterface<RetryReply> {};

TEST_P(RegistrationRetryTest, NextTickComesThirtySecondsAfterTheTick) {
  const RetryReply& row = GetParam();
  TPellmorayC& c = Start();
  // Starting from 3 makes both mistakes visible: a reset to 0 as after a success, and a step to 4
  // as after a failure.
  c.State.UpdateErrors = 3;
  FirstTick();
  Cycle(row.reply);
  EXPECT_THAT(NewLogTexts(), ElementsAre(row.reply.substr(0, row.reply.size() - 1)));
  EXPECT_TRUE(SetIP().IsClosed());
  EXPECT_EQ(c.TimerMyIP.Enabled(), row.queryEnabled);
  EXPECT_EQ(c.State.UpdateInterval, row.updateInterval);
  EXPECT_EQ(c.State.HeartBeatToken, row.token);
  EXPECT_EQ(c.State.UpdateErrors, 3);
  EXPECT_EQ(c.State.CurrentIP, "");
  EXPECT_EQ(c.TimerSetIP.Interval(), kRetry);
  // The interval runs from the tick, and the reply came 2000 ms after it, so 28000 ms remain. Had
  // the reply restarted the timer, the dial would come 2 s later.
  EXPECT_TRUE(NextTickIn(kRetry - kServerDelay));
}

// Ten bytes are too few to be judged as success or failure, though SI:5 is still stored as 300000
// ms and a missing SI as one minute. Code 99 leaves the other fields unread. A word where a number
// belongs stops the reading there: a bad HI or SI comes after HB was stored, so the token remains,
// but TimerMyIP is not switched on.
INSTANTIATE_TEST_SUITE_P(
    , RegistrationRetryTest,
    ::testing::Values(
        RetryReply{"TenBytesWithoutCode", "SI:5 MI:7\n", true, 300000, ""},
        RetryReply{"TenBytesWithAddress", "IP:1.2.3.4", true, 60000, ""},
        RetryReply{"CodeOf99", "C1:99 HB:tok SI:5 IP:1.2.3.4\n", true, 0, ""},
        RetryReply{"CodeIsAWord", "C1:abc HB:tok SI:5 IP:1.2.3.4\n", false, 0, ""},
        RetryReply{"HeartBeatPeriodIsAWord", "HB:tok HI:x SI:5 IP:1.2.3.4\n", false, 0, "tok"},
        RetryReply{"UpdateIntervalIsAWord", "HB:tok SI:zehn MI:5 IP:1.2.3.4\n", false, 0, "tok"}),
    RowName());

TEST_F(RegistrationTest, DataEventsWithoutBytesAreIgnored) {
  TPellmorayC& c = Start();
  FirstTick();
  Accept();
  SetIP().Deliver("");
  sim_.RunPending();
  EXPECT_EQ(SetIP().state(), sim::SocketState::Connected);
  SetIP().PeerClose();  // the server hangs up without a word
  sim_.RunPending();
  // The client leaves the socket alone when the server hangs up without data. Recovery comes from
  // the next tick.
  EXPECT_EQ(SetIP().closeCount, 0);
  EXPECT_THAT(NewLogTexts(), IsEmpty());
  EXPECT_FALSE(c.TimerMyIP.Enabled());
  EXPECT_TRUE(NextTickIn(kRetry));
}

// --- Replies that set the schedule ------------------------------------------------------

struct StatusReply {
  const char* name;
  std::string reply;
  std::string message;  // "M1" as logged
};

class RegistrationStatusTest : public RegistrationTest,
                               public ::testing::WithParamInterface<StatusReply> {};

// A code below 99, negative ones included, puts both timers on 15 minutes. The new interval counts
// from the reply, so NextTickIn takes the full 900000 without subtracting kServerDelay.
TEST_P(RegistrationStatusTest, CodeBelow99SlowsBothCyclesAndStopsTheHeartBeat) {
  const StatusReply& row = GetParam();
  TPellmorayC& c = Start();
  c.TimerHeartBeat.SetInterval(3600000);  // granted earlier; it must not beat into the log here
  c.TimerHeartBeat.SetEnabled(true);
  FirstTick();
  Cycle(row.reply);
  // The message is logged even when M1 is missing, as an empty text. In the row Code98 its value
  // contains a space and ends only where the next field, HB, begins.
  EXPECT_THAT(NewLogTexts(), ElementsAre(row.reply.substr(0, row.reply.size() - 1), row.message));
  EXPECT_EQ(c.TimerSetIP.Interval(), 900000u);
  EXPECT_TRUE(c.TimerMyIP.Enabled());
  EXPECT_EQ(c.TimerMyIP.Interval(), 900000u);
  EXPECT_FALSE(c.TimerHeartBeat.Enabled());
  EXPECT_EQ(c.State.HeartBeatToken, "");  // no other field of a status reply is read
  EXPECT_EQ(c.State.UpdateInterval, 0);
  EXPECT_TRUE(NextTickIn(900000));
}

// 98 is the largest code that still counts as a status; the row CodeOf99 of the retry suite covers
// the other side of the limit.
INSTANTIATE_TEST_SUITE_P(
    , RegistrationStatusTest,
    ::testing::Values(StatusReply{"Code98", "C1:98 M1:Wartung heute HB:" + kToken + " SI:5\n",
                                  "Wartung heute"},
                      StatusReply{"CodeMinus1", "C1:-1 M1:Konto gesperrt\n", "Konto gesperrt"},
                      StatusReply{"WithoutMessage", "C1:5 IP:192.0.2.7 SI:5\n", ""}),
    RowName());

// One byte more than the ten-byte rows, and the reply is judged: without an address it counts as a
// failure. That raises ec for the next request and brings the address refresh forward to one
// second.
TEST_F(RegistrationTest, ReplyWithoutAddressIsAFailedUpdate) {
  AnswerLookups();
  TPellmorayC& c = Start();
  c.State.UpdateErrors = 1;
  FirstTick();
  Accept();
  NewLogTexts();           // the address refresh after the start
  Reply("SI:5 MI:7\r\n");  // 11 bytes
  // Only the final line feed is cut, so the carriage return before it stays in the logged text.
  EXPECT_THAT(NewLogTexts(), ElementsAre("SI:5 MI:7\r", "Aktualisierung FEHLERHAFT!"));
  EXPECT_EQ(c.State.UpdateErrors, 2);
  EXPECT_EQ(c.TimerDNS.Interval(), 1000u);
  EXPECT_TRUE(c.TimerMyIP.Enabled());
  const std::size_t lookups = SetIP().lookups.size();
  sim_.Advance(1000);
  EXPECT_EQ(SetIP().lookups.size(), lookups + 1);
  // After a failure the next tick comes one minute after the reply, although the reply asked for
  // SI:5, which would be five minutes. One second of that minute was spent on the lookup.
  EXPECT_TRUE(NextTickIn(60000 - 1000));
  Accept();
  ASSERT_EQ(SetIP().sent.size(), 2u);
  EXPECT_THAT(Decode(SetIP().sent[1]), HasSubstr("&ec=2&"));
}

// knownIP is the address the client holds before the reply; address is what it must hold
// afterwards, in both CurrentIP and KnownIP.
struct SuccessReply {
  const char* name;
  std::string knownIP;
  std::string reply;
  std::vector<std::string> log;
  std::string address;
  std::uint32_t updateInterval;
  std::uint32_t queryInterval;
};

class RegistrationSuccessTest : public RegistrationTest,
                                public ::testing::WithParamInterface<SuccessReply> {};

// A first address and an unchanged one both lead to the normal interval, and they differ only in
// the event about the new address. The error count set to 2 must fall to 0.
TEST_P(RegistrationSuccessTest, NextTickComesOneUpdateIntervalAfterTheReply) {
  const SuccessReply& row = GetParam();
  TPellmorayC& c = Start();
  c.State.KnownIP = row.knownIP;
  c.State.UpdateErrors = 2;
  FirstTick();
  Cycle(row.reply);
  EXPECT_THAT(NewLogTexts(), ElementsAreArray(row.log));
  EXPECT_EQ(c.State.UpdateErrors, 0);
  EXPECT_EQ(c.State.CurrentIP, row.address);
  EXPECT_EQ(c.State.KnownIP, row.address);
  EXPECT_TRUE(c.TimerMyIP.Enabled());
  EXPECT_EQ(c.TimerMyIP.Interval(), row.queryInterval);
  EXPECT_TRUE(NextTickIn(row.updateInterval));
}

// SI and MI count minutes, so SI:10 gives 600000 ms and MI:5 gives 300000 ms. If they are missing,
// as in the eleven-byte row, each falls back to one minute.
INSTANTIATE_TEST_SUITE_P(
    , RegistrationSuccessTest,
    ::testing::Values(SuccessReply{"FirstAddressIsOnlyLearned",
                                   "",
                                   "IP:192.0.2.7 SI:10 MI:5\n",
                                   {"IP:192.0.2.7 SI:10 MI:5", "Aktualisierung abgeschlossen.",
                                    "Neue IP Adresse: 192.0.2.7"},
                                   "192.0.2.7",
                                   600000,
                                   300000},
                      SuccessReply{"SameAddress",
                                   "192.0.2.7",
                                   "IP:192.0.2.7 SI:10 MI:5\n",
                                   {"IP:192.0.2.7 SI:10 MI:5", "Aktualisierung abgeschlossen."},
                                   "192.0.2.7",
                                   600000,
                                   300000},
                      SuccessReply{"ElevenBytesWithAddress",
                                   "",
                                   "IP:1.2.3.4\n",
                                   {"IP:1.2.3.4", "Aktualisierung abgeschlossen.",
                                    "Neue IP Adresse: 1.2.3.4"},
                                   "1.2.3.4",
                                   60000,
                                   60000}),
    RowName());

// Replacing a known address overrides SI:10 once: the next tick comes 5 s after the reply. That
// second reply names the address now known, so the cycle returns to 600000 ms.
TEST_F(RegistrationTest, ChangedAddressIsRegisteredAgainFiveSecondsLater) {
  TPellmorayC& c = Start();
  FirstTick();
  Cycle("IP:192.0.2.7 SI:10 MI:5\n");
  ASSERT_TRUE(NextTickIn(600000));
  NewLogTexts();
  Cycle("IP:192.0.2.8 SI:10 MI:5\n");
  EXPECT_THAT(NewLogTexts(), ElementsAre("IP:192.0.2.8 SI:10 MI:5", "Aktualisierung abgeschlossen.",
                                         "Neue IP Adresse: 192.0.2.8"));
  EXPECT_EQ(c.State.KnownIP, "192.0.2.8");
  ASSERT_TRUE(NextTickIn(5000));
  Cycle("IP:192.0.2.8 SI:10 MI:5\n");
  EXPECT_THAT(NewLogTexts(),
              ElementsAre("IP:192.0.2.8 SI:10 MI:5", "Aktualisierung abgeschlossen."));
  EXPECT_TRUE(NextTickIn(600000));
}

struct EventLevels {
  const char* name;
  int debug;  // [DEBUG] Debug, the highest level written
  std::string accountExtra;
  std::string reply;
  std::vector<std::string> log;
};

class RegistrationEventLevelTest : public RegistrationTest,
                                   public ::testing::WithParamInterface<EventLevels> {};

// An event is written when its level is not above Debug. The rows narrow the levels down: at 2
// neither the raw reply nor the completion event appears, at 15 the failure does but the raw reply
// does not, and at 90 raw reply and completion both do.
TEST_P(RegistrationEventLevelTest, EventsReachTheLogUpToTheThreshold) {
  const EventLevels& row = GetParam();
  Start(AccountIni(row.accountExtra, row.debug));
  FirstTick();
  Cycle(row.reply);
  EXPECT_THAT(NewLogTexts(), ElementsAreArray(row.log));
}

// The two DT rows at 98 and 99 show that the length of the value decides as well: "ab" is logged,
// while "abc" is not, even at the higher level.
INSTANTIATE_TEST_SUITE_P(
    , RegistrationEventLevelTest,
    ::testing::Values(EventLevels{"StatusMessageAt1", 1, "", "C1:98 M1:Wartung\n", {"Wartung"}},
                      EventLevels{"AddressAndHeartBeatAt2",
                                  2,
                                  "HeartBeat=1\r\n",
                                  "HB:" + kToken + " HI:30 IP:192.0.2.7\n",
                                  {"Neue IP Adresse: 192.0.2.7", "HeartBeat ist aktiv!"}},
                      EventLevels{
                          "FailureAt15", 15, "", "SI:5 MI:7\r\n", {"Aktualisierung FEHLERHAFT!"}},
                      EventLevels{"ReplyAt90",
                                  90,
                                  "",
                                  "DT:ab IP:192.0.2.7\n",
                                  {"DT:ab IP:192.0.2.7", "Aktualisierung abgeschlossen.",
                                   "Neue IP Adresse: 192.0.2.7"}},
                      EventLevels{"ServerTimeOfTwoCharactersAt98",
                                  98,
                                  "",
                                  "DT:ab IP:192.0.2.7\n",
                                  {"DT:ab IP:192.0.2.7", "DT: ab", "Aktualisierung abgeschlossen.",
                                   "Neue IP Adresse: 192.0.2.7"}},
                      EventLevels{"ServerTimeOfThreeCharactersUnlogged",
                                  99,
                                  "",
                                  "DT:abc IP:192.0.2.7\n",
                                  {"DT:abc IP:192.0.2.7", "Aktualisierung abgeschlossen.",
                                   "Neue IP Adresse: 192.0.2.7"}}),
    RowName());

// --- How the reply arrives --------------------------------------------------------------

TEST_F(RegistrationTest, ReplyInTwoPiecesIsHandledAsItsFirstPiece) {
  TPellmorayC& c = Start();
  FirstTick();
  Accept();
  SetIP().Deliver("SI:10 IP:192.0.2.7 ");
  SetIP().Deliver("MI:5 HI:30\n");
  sim_.RunPending();
  // The first piece ends in a space, and this is the byte that is cut, so the address survives
  // whole.
  EXPECT_THAT(NewLogTexts(), ElementsAre("SI:10 IP:192.0.2.7", "Aktualisierung abgeschlossen.",
                                         "Neue IP Adresse: 192.0.2.7"));
  EXPECT_EQ(c.State.QueryInterval, 60000);  // "MI" was in the discarded piece
  EXPECT_EQ(c.State.HeartBeatSeconds, 1);
  EXPECT_TRUE(SetIP().IsClosed());
}

TEST_F(RegistrationTest, ZeroByteEndsTheReply) {
  TPellmorayC& c = Start();
  FirstTick();
  // The explicit length 24 is needed because a string built from the bare literal would end at the
  // zero byte.
  Cycle(std::string("IP:192.0.2.7 SI:10\0MI:5\n", 24));
  // The text ends at the zero byte and then loses its last character in the log, hence "SI:1". The
  // fields are read from the uncut text, so the interval below is still ten minutes.
  EXPECT_THAT(NewLogTexts(), ElementsAre("IP:192.0.2.7 SI:1", "Aktualisierung abgeschlossen.",
                                         "Neue IP Adresse: 192.0.2.7"));
  EXPECT_EQ(c.State.UpdateInterval, 600000);
  EXPECT_EQ(c.State.QueryInterval, 60000);
}

// A failed receive is handled like an empty reply: an empty text is logged, the intervals take
// their one-minute default and TimerMyIP starts. The tick's own 30 s remain, and the connection is
// closed once.
TEST_F(RegistrationTest, FailedReceiveGivesAnEmptyReplyAndStillCloses) {
  TPellmorayC& c = Start();
  FirstTick();
  Accept();
  SetIP().FailNextReceive();
  Reply("IP:192.0.2.7 SI:10 MI:5\n");
  EXPECT_THAT(NewLogTexts(), ElementsAre(""));
  EXPECT_TRUE(SetIP().IsClosed());
  EXPECT_EQ(SetIP().closeCount, 1);
  EXPECT_EQ(c.State.CurrentIP, "");
  EXPECT_EQ(c.State.UpdateInterval, 60000);
  EXPECT_TRUE(c.TimerMyIP.Enabled());
  EXPECT_TRUE(NextTickIn(kRetry - kServerDelay));
}

struct HugeReply {
  const char* name;
  std::string piece;  // repeated to one MiB
  std::string outcome;
};

class RegistrationHugeReplyTest : public RegistrationTest,
                                  public ::testing::WithParamInterface<HugeReply> {};

TEST_P(RegistrationHugeReplyTest, OneMebibyteInOnePieceIsHandled) {
  constexpr std::size_t kSize = 1 << 20;
  std::string reply;
  while (reply.size() < kSize) reply += GetParam().piece;
  // The loop may overshoot by part of a piece. Cutting to the exact size makes the reply 1048576
  // bytes long and may end it in the middle of a field.
  reply.resize(kSize);
  Start();
  FirstTick();
  Cycle(reply);
  const std::vector<std::string> log = NewLogTexts();
  // A fatal check, because the lines below index the first two entries. The count is left open
  // since a success also logs the new address.
  ASSERT_GE(log.size(), 2u);
  // The raw reply goes to the log cut to its first 4096 bytes, with a mark.
  EXPECT_EQ(log[0], reply.substr(0, 4096) +
                        " [gek\xFC"
                        "rzt]");
  EXPECT_EQ(log[1], GetParam().outcome);
  EXPECT_TRUE(SetIP().IsClosed());
}

INSTANTIATE_TEST_SUITE_P(
    , RegistrationHugeReplyTest,
    ::testing::Values(HugeReply{"WithoutColons", "x", "Aktualisierung FEHLERHAFT!"},
                      HugeReply{"FullOfFields", "IP:192.0.2.7 SI:5 HB:" + kToken + " ",
                                "Aktualisierung abgeschlossen."}),
    RowName());

// --- Heartbeat arming -------------------------------------------------------------------

struct HeartBeatGrant {
  const char* name;
  int setting;              // [ACCOUNT] HeartBeat
  std::size_t tokenLength;  // characters of "HB"
  const char* period;       // "HI"
  bool registered;          // the reply carries an address
  bool beating;
  std::uint32_t interval;
  std::vector<std::string> events;
};

class RegistrationHeartBeatTest : public RegistrationTest,
                                  public ::testing::WithParamInterface<HeartBeatGrant> {
 protected:
  // Keeps only the events about the heartbeat's state, in order. Searching backwards from position
  // 0 can match only at the start, so a text that merely contains the words is left out.
  std::vector<std::string> HeartBeatEvents() {
    std::vector<std::string> events;
    for (const std::string& text : NewLogTexts())
      if (text.rfind("HeartBeat ist", 0) == 0) events.push_back(text);
    return events;
  }
};

// Arming takes a setting of exactly 1, a token of exactly 20 characters and a period from 2 to 59
// seconds. A wrong token length reports the heartbeat as unavailable, a period outside the range
// as inactive, and another setting says nothing. An address in the reply is not required.
TEST_P(RegistrationHeartBeatTest, ReplyArmsOrDisarmsTheHeartBeat) {
  const HeartBeatGrant& row = GetParam();
  TPellmorayC& c = Start(AccountIni("HeartBeat=" + std::to_string(row.setting) + "\r\n"));
  const std::string token = std::string(row.tokenLength, 'h');
  FirstTick();
  Cycle("HB:" + token + " HI:" + row.period + " SI:10" + (row.registered ? " IP:192.0.2.7" : "") +
        "\n");
  EXPECT_THAT(HeartBeatEvents(), ElementsAreArray(row.events));
  EXPECT_EQ(c.TimerHeartBeat.Enabled(), row.beating);
  EXPECT_EQ(c.TimerHeartBeat.Interval(), row.interval);
  // Only rows with a running timer have a beat to time. For them the first one must come a full
  // interval after the reply and carry the bare token.
  if (!row.beating) return;
  sim::SimSocket& beat = Sock(c.SHeartBeat);
  sim_.Advance(row.interval - 1);
  EXPECT_THAT(beat.datagrams, IsEmpty());
  sim_.Advance(1);
  EXPECT_THAT(beat.datagrams, ElementsAre(sim::Datagram{"10.0.0.2", 910, token}));
}

const std::vector<std::string> kActive = {"HeartBeat ist aktiv!"};
const std::vector<std::string> kInactive = {"HeartBeat ist nicht aktiv!"};
// The umlaut is the single Latin-1 byte FC. The hex escape ends there because the letter g is not
// a hex digit.
const std::vector<std::string> kUnavailable = {"HeartBeat ist nicht verf\xFCgbar!"};

INSTANTIATE_TEST_SUITE_P(
    , RegistrationHeartBeatTest,
    ::testing::Values(HeartBeatGrant{"SettingOff", 0, 20, "30", true, false, 30000, {}},
                      HeartBeatGrant{"SettingTwo", 2, 20, "30", true, false, 30000, {}},
                      HeartBeatGrant{"Token19", 1, 19, "30", true, false, 30000, kUnavailable},
                      HeartBeatGrant{"Token21", 1, 21, "30", true, false, 30000, kUnavailable},
                      HeartBeatGrant{"Period2", 1, 20, "2", true, true, 2000, kActive},
                      HeartBeatGrant{"Period59", 1, 20, "59", true, true, 59000, kActive},
                      HeartBeatGrant{"AfterFailedUpdate", 1, 20, "30", false, true, 30000, kActive},
                      HeartBeatGrant{"Period1", 1, 20, "1", true, false, 100, kInactive},
                      HeartBeatGrant{"Period60", 1, 20, "60", true, false, 100, kInactive},
                      HeartBeatGrant{"PeriodMinus5", 1, 20, "-5", true, false, 100, kInactive}),
    RowName());

// The second reply repeats the valid token but asks for 60 seconds, one above the accepted range,
// and this alone stops a heartbeat that is already running.
TEST_F(RegistrationTest, HeartBeatWithdrawnByALaterReplyStops) {
  TPellmorayC& c = Start(AccountIni("HeartBeat=1\r\n"));
  FirstTick();
  Cycle("HB:" + kToken + " HI:30 SI:1 IP:192.0.2.7\n");
  ASSERT_TRUE(c.TimerHeartBeat.Enabled());
  ASSERT_TRUE(NextTickIn(60000));
  Cycle("HB:" + kToken + " HI:60 SI:1 IP:192.0.2.7\n");
  EXPECT_THAT(NewLogTexts(), ::testing::Contains("HeartBeat ist nicht aktiv!"));
  EXPECT_FALSE(c.TimerHeartBeat.Enabled());
  // Beats sent during the first minute are legitimate, so the count is taken now and compared
  // later. The 60 s that follow would hold two beats at the old period of 30 s.
  const std::size_t beats = Sock(c.SHeartBeat).datagrams.size();
  sim_.Advance(60000);
  EXPECT_EQ(Sock(c.SHeartBeat).datagrams.size(), beats);
}

}  // namespace
}  // namespace pellmoray::testing
