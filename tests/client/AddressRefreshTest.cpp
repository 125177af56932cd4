// The server address refresh as steps on virtual time: tick, three lookups, their
// completions in any order, and the deadline of the next refresh.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "ClientFixture.h"

namespace pellmoray::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives a TPellmorayC through its address refresh on simulated time, with lookups that the tests
// answer or fail by hand. A TimerDNS tick starts the lookups and leaves the timer off; a
// completion stores the first address it brings in State and turns the timer on again, for twelve
// hours after a success and one minute after a failure. Completions take effect in RunPending or
// Advance, so the checks come after those calls. Sockets can also be wrapped so that a lookup
// throws at its start, which covers the tick that leaves no completion to wait for.
constexpr std::uint64_t kTwelveHours = 43200000;
constexpr std::uint64_t kOneMinute = 60000;
constexpr std::uint16_t kHostNotFound = 11001;

// A socket whose name lookup can be refused at the start, as a name service does that takes
// no request; everything else is the simulated socket inside.
class RefusingSocket : public IAsyncSocket {
 public:
  // The lambdas read the outer handlers when an event arrives, so the client may assign them after
  // construction. They hold this, so the object must stay where it was built.
  explicit RefusingSocket(std::unique_ptr<IAsyncSocket> inner) : inner_(std::move(inner)) {
    inner_->OnSessionConnected = [this](std::uint16_t e) { Forward(OnSessionConnected, e); };
    inner_->OnDataAvailable = [this](std::uint16_t e) { Forward(OnDataAvailable, e); };
    inner_->OnDnsLookupDone = [this](std::uint16_t e) { Forward(OnDnsLookupDone, e); };
  }

  std::optional<std::string> refuseNextLookup;

  void DnsLookup(const std::string& host) override {
    // Emptied before the throw, so one setting refuses one lookup and the next goes to the inner
    // socket.
    if (refuseNextLookup) throw Error(*std::exchange(refuseNextLookup, std::nullopt));
    inner_->DnsLookup(host);
  }
  bool IsClosed() const override { return inner_->IsClosed(); }
  void Close() override { inner_->Close(); }
  void SetProto(const std::string& proto) override { inner_->SetProto(proto); }
  void SetAddr(const std::string& addr) override { inner_->SetAddr(addr); }
  void SetPort(const std::string& port) override { inner_->SetPort(port); }
  void Connect() override { inner_->Connect(); }
  void SendStr(const std::string& bytes) override { inner_->SendStr(bytes); }
  int RcvdCount() override { return inner_->RcvdCount(); }
  int Receive(char* buffer, int count) override { return inner_->Receive(buffer, count); }
  const std::vector<std::string>& DnsResult() const override { return inner_->DnsResult(); }
  void Abort() override { inner_->Abort(); }

 private:
  static void Forward(const std::function<void(std::uint16_t)>& handler, std::uint16_t e) {
    // Calling an empty std::function would throw, so an event without a handler is dropped.
    if (handler) handler(e);
  }
  std::unique_ptr<IAsyncSocket> inner_;
};

// The simulated components, with sockets whose lookups the test can refuse.
class RefusingFactory : public IComponentFactory {
 public:
  explicit RefusingFactory(sim::SimPlatform& sim) : sim_(sim) {}

  // Borrowed pointers: NewSocket gives the ownership away, so they are valid only while the client
  // keeps its sockets.
  std::vector<RefusingSocket*> sockets;  // SHeartBeat, SMyIP, SSetIP

  std::unique_ptr<IAlarm> NewAlarm(std::function<void()> onDue) override {
    return sim_.NewAlarm(std::move(onDue));
  }
  std::unique_ptr<IAsyncSocket> NewSocket() override {
    // The inner socket comes from the simulation, so the same position here and in sim_.sockets()
    // means the same socket: a refusal is set on the wrapper, a completion on the inner one.
    auto socket = std::make_unique<RefusingSocket>(sim_.NewSocket());
    sockets.push_back(socket.get());
    return socket;
  }
  std::unique_ptr<IUdpBroadcaster> NewBroadcaster(const std::string& addr,
                                                  std::uint16_t port) override {
    return sim_.NewBroadcaster(addr, port);
  }
  IWindowList& Windows() override { return sim_; }
  ISystemEventLog& SystemEventLog() override { return sim_; }
  IStatusDisplay& StatusDisplay() override { return sim_; }

 private:
  sim::SimPlatform& sim_;
};

class AddressRefreshTest : public ClientFixture {
 protected:
  sim::SimSocket& HeartBeat() { return Sock(client_->SHeartBeat); }
  sim::SimSocket& SetIP() { return Sock(client_->SSetIP); }
  sim::SimSocket& MyIP() { return Sock(client_->SMyIP); }
  /// Every refresh asks for the heartbeat server first.
  std::size_t Refreshes() { return HeartBeat().lookups.size(); }

  void AnswerEveryLookup() {
    sim_.SetLookupAnswer("heartbeat.sim", 0, {"192.0.2.20"});
    sim_.SetLookupAnswer("update.sim", 0, {"192.0.2.10"});
  }

  /// Lets ms pass short of the deadline, then to it: exactly one more refresh at the end.
  void ExpectRefreshAfter(std::uint64_t ms) {
    // ms must be at least 1, as ms - 1 is unsigned. A value of 1000 advances 999 ms, then 1 ms, so
    // time has moved by the full ms on return.
    const std::size_t before = Refreshes();
    sim_.Advance(ms - 1);
    EXPECT_EQ(Refreshes(), before) << "refresh came early";
    sim_.Advance(1);
    EXPECT_EQ(Refreshes(), before + 1) << "no refresh at the deadline";
  }
};

TEST_F(AddressRefreshTest, FirstRefreshComesOneSecondAfterCreationBeforeAnyStart) {
  AnswerEveryLookup();
  WriteIni("[DEBUG]\r\nDebug=99\r\n");  // read only by the start
  TPellmorayC& c = MakeClient();
  ExpectRefreshAfter(1000);
  EXPECT_THAT(HeartBeat().lookups, ElementsAre("heartbeat.sim"));
  EXPECT_THAT(SetIP().lookups, ElementsAre("update.sim"));
  EXPECT_THAT(MyIP().lookups, ElementsAre("update.sim"));
  EXPECT_EQ(c.State.HeartBeatServerAddr, "192.0.2.20");
  EXPECT_EQ(c.State.UpdateServerAddr, "192.0.2.10");
  EXPECT_EQ(c.State.QueryServerAddr, "192.0.2.10");
  // An empty log shows that Debug=99 has not been read, as lookup successes are written from level
  // 12 on.
  EXPECT_THAT(LogTexts(), IsEmpty());
  EXPECT_THAT(sim_.broadcasts, IsEmpty());
}

TEST_F(AddressRefreshTest, EachSocketKeepsTheFirstAddressOfItsOwnAnswer) {
  TPellmorayC& c = StartedClient("[DEBUG]\r\nDebug=12\r\n");
  // Moves the mark past the events of the start, so that the next call returns just those of the
  // lookups.
  NewLogTexts();
  sim_.Advance(1000);
  HeartBeat().CompleteLookup(kHostNotFound);
  SetIP().CompleteLookup(0, {"192.0.2.10", "192.0.2.11"});
  MyIP().CompleteLookup(0, {"192.0.2.12"});
  sim_.RunPending();
  EXPECT_THAT(NewLogTexts(), ElementsAre("DNS Lookup fail (HeartBeat)!",
                                         "DNS Lookup success (SetIP)! [192.0.2.10]",
                                         "DNS Lookup success (MyIP)! [192.0.2.12]"));
  EXPECT_EQ(c.State.HeartBeatServerAddr, "10.0.0.2");
  EXPECT_EQ(c.State.UpdateServerAddr, "192.0.2.10");
  EXPECT_EQ(c.State.QueryServerAddr, "192.0.2.12");

  // Below level 12 only failures are written; the registration tick reads the change (and,
  // finding no account, says so once).
  WriteIni("[DEBUG]\r\nDebug=11\r\n");
  // Twelve hours although the heartbeat lookup failed: the two successes completed after it, and
  // the later outcome sets the interval.
  ExpectRefreshAfter(kTwelveHours);
  HeartBeat().CompleteLookup(kHostNotFound);
  SetIP().CompleteLookup(0, {"192.0.2.10"});
  MyIP().CompleteLookup(0, {});  // an answer without any address cannot replace one
  sim_.RunPending();
  EXPECT_THAT(NewLogTexts(),
              ElementsAre("Kein Account eingetragen, keine Aktualisierung.",
                          "DNS Lookup fail (HeartBeat)!", "DNS Lookup fail (MyIP)!"));
  EXPECT_EQ(c.State.QueryServerAddr, "192.0.2.12");
}

TEST_F(AddressRefreshTest, NextRefreshCountsFromTheLastChangeOfOutcome) {
  enum Lookup { kHeartBeat, kSetIP, kMyIP };
  struct Completion {
    Lookup lookup;
    bool ok;
  };
  struct Case {
    const char* name;
    std::vector<Completion> order;
    std::size_t decidedBy;  // the completion the countdown runs from
    std::uint64_t next;
  };
  const Case cases[] = {
      {"all succeed", {{kHeartBeat, true}, {kSetIP, true}, {kMyIP, true}}, 0, kTwelveHours},
      {"all fail", {{kHeartBeat, false}, {kSetIP, false}, {kMyIP, false}}, 0, kOneMinute},
      {"heartbeat fails last", {{kSetIP, true}, {kMyIP, true}, {kHeartBeat, false}}, 2, kOneMinute},
      {"heartbeat fails first",
       {{kHeartBeat, false}, {kSetIP, true}, {kMyIP, true}},
       1,
       kTwelveHours},
  };
  constexpr std::uint64_t kGap = 100;  // between two completions
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Replaces the client of the row before; the simulated clock runs on, so the 1000 ms count
    // from this creation.
    TPellmorayC& c = MakeClient();
    sim_.Advance(1000);
    for (const Completion& done : k.order) {
      sim_.Advance(kGap);
      sim::SimSocket& s = done.lookup == kHeartBeat ? HeartBeat()
                          : done.lookup == kSetIP   ? SetIP()
                                                    : MyIP();
      s.CompleteLookup(done.ok ? 0 : kHostNotFound, {"192.0.2.10"});
      sim_.RunPending();
      EXPECT_TRUE(c.TimerDNS.Enabled());
    }
    // Time the countdown has already run at the last completion. When all three succeed the first
    // decides, so (3 - 1 - 0) * 100 = 200 ms are gone and 43199800 remain; when the heartbeat
    // fails first, the second decides and 100 ms are gone. A completion that repeats the outcome
    // before it does not restart the countdown.
    const std::uint64_t sinceDecision = (k.order.size() - 1 - k.decidedBy) * kGap;
    ExpectRefreshAfter(k.next - sinceDecision);
  }
}

TEST_F(AddressRefreshTest, FailedConnectWhileLookupsAreOutstandingLeavesTheTimerOff) {
  TPellmorayC& c = StartedClient("[ACCOUNT]\r\nAccount=kunde\r\nPasswd=geheim\r\n");
  SetIP().FailNextConnect("Netzwerk ist nicht erreichbar");
  sim_.Advance(5000);  // lookups unanswered since 1 s; the registration cannot connect
  // Same interval as before the tick and still off: the failed connect must not bring on a second
  // round while lookups are unanswered, as the minute below confirms.
  EXPECT_EQ(c.TimerDNS.Interval(), 1000u);
  EXPECT_FALSE(c.TimerDNS.Enabled());
  sim_.Advance(kOneMinute);
  EXPECT_EQ(Refreshes(), 1u);

  HeartBeat().CompleteLookup(0, {"192.0.2.20"});
  sim_.RunPending();
  EXPECT_TRUE(c.TimerDNS.Enabled());
  ExpectRefreshAfter(kTwelveHours);
}

TEST_F(AddressRefreshTest, FailedConnectCutsTheTwelveHoursAndTheNewLookupsReplaceTheOld) {
  TPellmorayC& c = StartedClient("[DEBUG]\r\nDebug=12\r\n[ACCOUNT]\r\nAccount=kunde\r\n" +
                                 std::string("Passwd=geheim\r\n"));
  sim_.Advance(1000);
  HeartBeat().CompleteLookup(0, {"192.0.2.20"});  // the other two stay outstanding
  sim_.RunPending();
  EXPECT_EQ(c.TimerDNS.Interval(), kTwelveHours);
  SetIP().FailNextConnect("Netzwerk ist nicht erreichbar");
  sim_.Advance(4000);  // the registration at 5 s cannot connect
  // The failure at 5 s shortens the wait to 1000 ms, so the second refresh comes at 6 s instead of
  // twelve hours after the first answer.
  ExpectRefreshAfter(1000);
  EXPECT_THAT(SetIP().lookups, ElementsAre("update.sim", "update.sim"));

  SetIP().CompleteLookup(0, {"192.0.2.10"});
  MyIP().CompleteLookup(0, {"192.0.2.10"});
  sim_.RunPending();
  const std::vector<std::string> texts = LogTexts();
  // SetIP was asked twice but answered once; a count of 2 would mean that the replaced lookup had
  // reported too.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "DNS Lookup success (SetIP)! [192.0.2.10]"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "DNS Lookup success (MyIP)! [192.0.2.10]"), 1);
}

TEST_F(AddressRefreshTest, RefreshGoesOnWhenNoStartedLookupIsLeftToRearmIt) {
  RefusingFactory factory(sim_);
  // Declared after the factory it uses, so it is destroyed first. client_ stays empty here, hence
  // the socket lists instead of HeartBeat() and the like.
  TPellmorayC c(factory, SimConfig(folder_));
  const std::vector<sim::SimSocket*> sockets = sim_.sockets();  // SHeartBeat, SMyIP, SSetIP
  factory.sockets[0]->refuseNextLookup = "Der Namensdienst nimmt keine Anfrage an";
  sim_.Advance(1000);  // the first lookup of the tick is refused: none is outstanding
  EXPECT_THAT(sim_.handlerErrors, ElementsAre("Der Namensdienst nimmt keine Anfrage an"));
  EXPECT_THAT(sockets[2]->lookups, IsEmpty());
  EXPECT_TRUE(c.TimerDNS.Enabled());
  EXPECT_EQ(c.TimerDNS.Interval(), kOneMinute);

  // Position 2 is SSetIP, asked after the heartbeat server, so this tick throws with one lookup
  // already started and must leave the rearming to its completion.
  factory.sockets[2]->refuseNextLookup = "Der Namensdienst nimmt keine Anfrage an";
  sim_.Advance(kOneMinute);  // now the heartbeat lookup is outstanding: its completion decides
  EXPECT_THAT(sockets[0]->lookups, ElementsAre("heartbeat.sim"));
  EXPECT_EQ(sim_.handlerErrors.size(), 2u);
  EXPECT_FALSE(c.TimerDNS.Enabled());
  sockets[0]->CompleteLookup(0, {"192.0.2.20"});
  sim_.RunPending();
  EXPECT_TRUE(c.TimerDNS.Enabled());
  EXPECT_EQ(c.TimerDNS.Interval(), kTwelveHours);
}

TEST_F(AddressRefreshTest, RefreshGoesOnWhenNoCompletionCouldWriteItsEvent) {
  AnswerEveryLookup();
  TPellmorayC& c = StartedClient("[DEBUG]\r\nDebug=12\r\n");
  // A folder in the log file's place: every event fails to be written.
  std::filesystem::remove(folder_ + "/PellmorayD.log");
  std::filesystem::create_directory(folder_ + "/PellmorayD.log");
  ExpectRefreshAfter(1000);
  EXPECT_EQ(c.State.UpdateServerAddr, "192.0.2.10");  // stored before the event failed
  EXPECT_TRUE(c.TimerDNS.Enabled());
  // One minute, though the answers were good: with the event unwritten, the refresh falls back to
  // the short wait.
  ExpectRefreshAfter(kOneMinute);
}

}  // namespace
}  // namespace pellmoray::testing
