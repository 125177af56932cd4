// A month of the update client on virtual time. The scripted provider answers the simulated
// sockets by a plan of days: new public addresses, a silent server, refused connections,
// failing replies while the name service is down, the desktop client running, the update
// server moving. Every registration, query, address refresh and heartbeat it records is held
// against the rule of its cycle, the log against what the provider answered, and what the
// process keeps must not grow.
#include <algorithm>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ScriptedProvider.h"

namespace pellmoray::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

/// A moment of the month; day 1 begins when the client starts.
constexpr Ms At(Ms day, Ms hour, Ms minute = 0, Ms second = 0) {
  return (day - 1) * kDay + hour * kHour + minute * kMinute + second * kSecond;
}

// The deadlines the cycles keep.
constexpr Ms kFirstRegistration = 5 * kSecond;
constexpr Ms kRetry = 30 * kSecond;
constexpr Ms kAfterFailedUpdate = kMinute;
constexpr Ms kNewAddressDelay = 5 * kSecond;
constexpr Ms kFirstRefresh = kSecond;
constexpr Ms kRefreshAfterSuccess = 12 * kHour;
constexpr Ms kRefreshAfterFailure = kMinute;
constexpr Ms kRefreshSoon = kSecond;
constexpr Ms kWatch = 10 * kSecond;
constexpr Ms kPausedTick = 5 * kSecond;
constexpr int kClientTimers = 5;
// What the resident set may grow in the second half: far less than a few bytes kept per
// heartbeat would make.
constexpr long kResidentMarginKb = 128;

const WindowInfo kDesktopClient{7, "Pellmoray-Quillet", "TFormMain"};

bool Registered(const Exchange& e) {
  return e.outcome == Outcome::Learned || e.outcome == Outcome::Same ||
         e.outcome == Outcome::Changed;
}

/// The number after "&name=" in a registration request, or -1.
int CountIn(const std::string& request, const std::string& name) {
  const std::size_t at = request.find("&" + name + "=");
  return at == std::string::npos ? -1 : std::stoi(request.substr(at + name.size() + 2));
}

/// When the registration after a must dial: by what a told the client, unless a query
/// found a new address before then.
Ms NextRegistrationDue(const Exchange& a, const std::deque<Exchange>& queries) {
  Ms due = a.dial + kRetry;  // nothing came back: the retry of a's tick holds
  switch (a.outcome) {
    case Outcome::Learned:
    case Outcome::Same:
      due = *a.reply + kUpdateInterval;
      break;
    case Outcome::Changed:
      // A query that finds the address once more sets the five seconds already running.
      return *a.reply + kNewAddressDelay;
    case Outcome::Failed:
      due = *a.reply + kAfterFailedUpdate;
      break;
    default:
      break;
  }
  const Ms setAt = a.reply.value_or(a.dial);
  for (const Exchange& q : queries)
    if (q.outcome == Outcome::Changed && *q.reply > setAt && *q.reply < due)
      return *q.reply + kNewAddressDelay;
  return due;
}

/// When the query after b must dial: one query interval after an unchanged address, else
/// the retry, unless a registration brings the query interval back before then.
Ms NextQueryDue(const Exchange& b, const std::deque<Exchange>& registrations) {
  if (b.outcome == Outcome::Same) return *b.reply + kQueryInterval;
  const Ms due = b.dial + kRetry;
  for (const Exchange& r : registrations)
    if (Registered(r) && *r.reply > b.dial && *r.reply < due) return *r.reply + kQueryInterval;
  return due;
}

/// When the refresh after f must start: by f's outcome, or one second after a failed update.
Ms NextRefreshDue(const Refresh& f, const std::deque<Exchange>& registrations) {
  const Ms due = f.at + (f.ok ? kRefreshAfterSuccess : kRefreshAfterFailure);
  for (const Exchange& r : registrations)
    if (r.outcome == Outcome::Failed && *r.reply >= f.at)
      return std::min(due, *r.reply + kRefreshSoon);
  return due;
}

// The address sanitizer keeps freed blocks resident for a while, and under an emulator
// (qemu-user) the resident set is the emulator's, whose cache of translated code grows as
// more of the program runs; there the resident set tells nothing about what the process holds.
#if defined(__SANITIZE_ADDRESS__) || defined(PELLMORAY_TESTS_EMULATED)
constexpr bool kResidentSetTells = false;
#else
constexpr bool kResidentSetTells = true;
#endif

/// The resident set in kB where the system shows it in /proc, read only twice a month.
std::optional<long> ResidentKb() {
  if (!kResidentSetTells) return std::nullopt;
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return std::nullopt;
}

/// An outage that both cycles only wait out: each retries every thirty seconds, nothing is
/// counted, and the heartbeat goes on. The chapter's rules check the rest: the retry times,
/// the requests and the log.
struct WaitedOut {
  const char* name;
  Ms day;
  Server server;
  Outcome attempt;  // what each attempt of either cycle meets
  long atLeast;     // attempts of each cycle that meet it
};

const WaitedOut kWaitedOut[] = {
    // The server takes connections and says nothing: not a word in the log.
    {"day 7: silent server", 7, Server::Silent, Outcome::Unanswered, 2},
    // No request leaves.
    {"day 10: refused connections", 10, Server::Refusing, Outcome::Refused, 1},
};

/// The desktop client's window, open from one moment to another.
struct Pause {
  Ms opened;
  Ms closed;
  /// The watch that first finds the window, and the one that first misses it.
  Ms Begins() const { return (opened / kWatch + 1) * kWatch; }
  Ms Ends() const { return (closed / kWatch + 1) * kWatch; }
};

class MonthTest : public ClientFixture {
 protected:
  // The client's components live on the provider's network, which goes after them.
  ~MonthTest() override { client_.reset(); }

  void Start() {
    WriteIni(
        "[CLIENT]\r\nAuthCode=ABCDEF123\r\n[DEBUG]\r\nDebug=97\r\n"
        "[ACCOUNT]\r\nAccount=kunde\r\nPasswd=geheim\r\nHeartBeat=1\r\n");
    client_ = std::make_unique<TPellmorayC>(provider_, SimConfig(folder_));
    provider_.Attach(*client_);
    client_->State.DaemonMode = 1;
    client_->LoadClientCode();
    client_->StartClient("D");
  }

  void RunTo(Ms t) { sim_.Advance(t - sim_.Now()); }

  /// When each cycle dials next, by the rules, seen from a quiet moment.
  Ms NextRegistration() const {
    return NextRegistrationDue(provider_.registrations.back(), provider_.queries);
  }
  Ms NextQuery() const { return NextQueryDue(provider_.queries.back(), provider_.registrations); }

  /// Lets the next registration come and be answered.
  void RunPastNextRegistration() {
    RunTo(NextRegistration() + kAccept + kAnswer);
    ASSERT_EQ(provider_.registrations.back().reply, sim_.Now());
  }

  /// An outage of the given kind that both cycles meet: from a minute before the earlier of
  /// their next dials to three minutes after the later one. Returns when it ended.
  Ms Outage(Server kind) {
    const Ms from = std::max(sim_.Now(), std::min(NextRegistration(), NextQuery()) - kMinute);
    const Ms to = std::max(NextRegistration(), NextQuery()) + 3 * kMinute;
    RunTo(from);
    provider_.server = kind;
    if (kind == Server::Failing) provider_.NameService(false);
    RunTo(to);
    provider_.server = Server::Serving;
    provider_.NameService(true);
    return to;
  }

  static const Exchange& FirstAfter(const std::deque<Exchange>& list, Ms t) {
    static const Exchange kNone;
    auto found = std::find_if(list.begin(), list.end(), [t](auto& e) { return e.dial >= t; });
    if (found != list.end()) return *found;
    ADD_FAILURE() << "nothing dialled after " << When(t);
    return kNone;
  }

  static long Counted(const std::deque<Exchange>& list, Outcome outcome) {
    return std::count_if(list.begin(), list.end(),
                         [outcome](auto& e) { return e.outcome == outcome; });
  }

  /// Holds everything since the last chapter against the rules, then forgets it.
  void CloseChapter(std::optional<Pause> pause = std::nullopt) {
    SettleExchanges();
    pausedRegistrationTicks_ = pausedQueryTicks_ = 0;
    CheckRegistrationTimes(pause);
    CheckQueryTimes(pause);
    CheckRefreshTimes();
    CheckRequests();
    EXPECT_EQ(NewLogCounts(), ExpectedLogCounts());
    provider_.Forget();
    chapterStart_ = sim_.Now();
  }

  // --- The chapters of the month -----------------------------------------------------

  /// Days 1 and 2: the first registration five seconds after the start learns the address
  /// and starts the query and the heartbeat; the first refresh came a second after creation.
  void FirstDays() {
    SCOPED_TRACE("days 1 and 2");
    RunTo(At(3, 0));
    const Exchange& first = provider_.registrations.front();
    EXPECT_EQ(When(first.dial), When(kFirstRegistration));
    EXPECT_EQ(first.outcome, Outcome::Learned);
    EXPECT_EQ(When(provider_.queries.front().dial), When(*first.reply + kQueryInterval));
    EXPECT_EQ(When(provider_.refreshes.front().at), When(kFirstRefresh));
    EXPECT_THAT(provider_.beatGaps, ElementsAre(BeatGap{std::nullopt, *first.reply + kBeat}));
    CloseChapter();
  }

  /// Day 3: the line gets a new public address right after a registration; the next query
  /// finds it, and the registration follows five seconds after that query's reply.
  void AddressChangeFoundByTheQuery() {
    SCOPED_TRACE("day 3: new address found by the query");
    RunTo(At(3, 9));
    RunPastNextRegistration();
    const Ms changed = sim_.Now();
    provider_.publicAddress = "198.51.100.23";
    RunTo(changed + 2 * kQueryInterval);
    const Exchange& finder = FirstAfter(provider_.queries, changed);
    const Exchange& registration = FirstAfter(provider_.registrations, changed);
    EXPECT_EQ(finder.outcome, Outcome::Changed) << Describe(finder);
    ASSERT_TRUE(finder.reply);
    EXPECT_EQ(When(registration.dial), When(*finder.reply + kNewAddressDelay));
    EXPECT_EQ(registration.outcome, Outcome::Same) << "the query has told the client already";
    EXPECT_THAT(provider_.beatGaps, IsEmpty());
    CloseChapter();
  }

  /// An outage that both cycles only wait out (a row of kWaitedOut).
  void OutageWaitedOut(const WaitedOut& outage) {
    SCOPED_TRACE(outage.name);
    RunTo(At(outage.day, 0));
    const Ms over = Outage(outage.server);
    RunTo(over + kHour);
    EXPECT_GE(Counted(provider_.registrations, outage.attempt), outage.atLeast);
    EXPECT_GE(Counted(provider_.queries, outage.attempt), outage.atLeast);
    EXPECT_THAT(provider_.beatGaps, IsEmpty());
    CloseChapter();
  }

  /// Day 13: the update server answers with failures and the name service fails as well.
  /// Each failure brings the next update a minute later and a refresh a second later, the
  /// addresses stay, the heartbeat stops until the first good reply afterwards.
  void FailingServerWhileNamesFail() {
    SCOPED_TRACE("day 13: failing server and name service");
    RunTo(At(13, 0));
    const Ms over = Outage(Server::Failing);
    RunTo(over + kHour);
    const std::deque<Exchange>& list = provider_.registrations;
    auto failed = std::find_if(list.begin(), list.end(),
                               [](auto& e) { return e.outcome == Outcome::Failed; });
    ASSERT_NE(failed, list.end());
    const Exchange& back = FirstAfter(list, over);
    EXPECT_EQ(back.outcome, Outcome::Same) << Describe(back);
    ASSERT_EQ(provider_.beatGaps.size(), 1u);
    const BeatGap gap = provider_.beatGaps.front();
    EXPECT_GT(*gap.from + kBeat, *failed->reply) << "the beat before the failure was the last";
    EXPECT_LT(*gap.from, *failed->reply);
    EXPECT_EQ(When(gap.to), When(*back.reply + kBeat));
    EXPECT_GT(std::count_if(provider_.refreshes.begin(), provider_.refreshes.end(),
                            [](auto& f) { return !f.ok; }),
              0);
    EXPECT_GT(Counted(provider_.queries, Outcome::Rejected), 0);
    EXPECT_EQ(client_->State.UpdateServerAddr, client_->Config.updateAddr);
    CloseChapter();
  }

  /// Day 17: the desktop client runs for longer than a query interval, and the line gets a
  /// new address in the meantime. Nothing dials and the heartbeat stops; the registration that
  /// follows the pause finds the address and registers once more five seconds later.
  void DesktopClientWhileTheAddressChanges() {
    SCOPED_TRACE("day 17: desktop client, new address meanwhile");
    const Pause pause{At(17, 8, 0, 3), At(17, 10, 10, 3)};
    RunDesktopClient(pause, "203.0.113.77");
    const Exchange& back = FirstAfter(provider_.registrations, pause.opened);
    ASSERT_LT(back.dial, FirstAfter(provider_.queries, pause.opened).dial)
        << "the registration is the first to come back";
    EXPECT_EQ(back.outcome, Outcome::Changed) << Describe(back);
    ExpectBeatStoppedBy(pause, back);
    EXPECT_EQ(client_->State.KnownIP, "203.0.113.77");
    CloseChapter(pause);
  }

  /// Day 20: the provider moves the update server; the next refresh, at most twelve hours
  /// later, sends every connection to the new address.
  void UpdateServerMoves() {
    SCOPED_TRACE("day 20: the update server moves");
    const std::string moved = "10.0.0.9";  // only a text for the simulated sockets
    RunTo(At(20, 0));
    provider_.MoveUpdateServer(moved);
    RunTo(At(21, 12));
    auto refresh = std::find_if(provider_.refreshes.begin(), provider_.refreshes.end(),
                                [](auto& f) { return f.at >= At(20, 0); });
    ASSERT_NE(refresh, provider_.refreshes.end());
    EXPECT_LE(refresh->at, At(20, 0) + kRefreshAfterSuccess);
    EXPECT_EQ(FirstAfter(provider_.registrations, refresh->at).addr, moved);
    EXPECT_EQ(FirstAfter(provider_.queries, refresh->at).addr, moved);
    EXPECT_EQ(client_->State.UpdateServerAddr, moved);
    EXPECT_EQ(client_->State.QueryServerAddr, moved);
    EXPECT_THAT(provider_.beatGaps, IsEmpty());
    CloseChapter();
  }

  /// Day 24: a quarter of an hour of the desktop client with the address unchanged: one
  /// registration after the pause, then the regular interval.
  void ShortDesktopPause() {
    SCOPED_TRACE("day 24: desktop client, same address");
    const Pause pause{At(24, 12, 0, 3), At(24, 12, 15, 3)};
    RunDesktopClient(pause, provider_.publicAddress);
    const Exchange& back = FirstAfter(provider_.registrations, pause.opened);
    EXPECT_EQ(back.outcome, Outcome::Same) << Describe(back);
    ExpectBeatStoppedBy(pause, back);
    CloseChapter(pause);
  }

  /// Up to the end of day 30 nothing happens but the regular cycles.
  void LastDays() {
    SCOPED_TRACE("days 25 to 30");
    RunTo(At(31, 0));
    EXPECT_THAT(provider_.beatGaps, IsEmpty());
    CloseChapter();
  }

  void RunDesktopClient(const Pause& pause, const std::string& addressMeanwhile) {
    RunTo(pause.opened);
    sim_.windows = {kDesktopClient};
    RunTo((pause.opened + pause.closed) / 2);
    provider_.publicAddress = addressMeanwhile;
    RunTo(pause.closed);
    sim_.windows.clear();
    RunTo(pause.closed + kUpdateInterval + kHour);
  }

  /// The first beat tick in the pause switched the heartbeat off; the first reply after the
  /// pause switched it on again.
  void ExpectBeatStoppedBy(const Pause& pause, const Exchange& back) {
    ASSERT_EQ(provider_.beatGaps.size(), 1u);
    const BeatGap gap = provider_.beatGaps.front();
    EXPECT_LT(*gap.from, pause.Begins());
    EXPECT_GE(*gap.from + kBeat, pause.Begins());
    ASSERT_TRUE(back.reply);
    EXPECT_EQ(When(gap.to), When(*back.reply + kBeat));
  }

  /// At the end of the month every timer of the client still has its deadline ahead, with
  /// the interval of the steady state.
  void EveryTimerStillRuns() {
    const TPellmorayC& c = *client_;
    EXPECT_EQ(provider_.pendingDeadlines, kClientTimers);
    for (const Timer* timer :
         {&c.TimerSetIP, &c.TimerMyIP, &c.TimerHeartBeat, &c.TimerDNS, &c.TimerProcList})
      EXPECT_TRUE(timer->Enabled());
    EXPECT_EQ(c.TimerSetIP.Interval(), kUpdateInterval);
    EXPECT_EQ(c.TimerMyIP.Interval(), kQueryInterval);
    EXPECT_EQ(c.TimerHeartBeat.Interval(), kBeat);
    EXPECT_EQ(c.TimerDNS.Interval(), kRefreshAfterSuccess);
    EXPECT_EQ(c.TimerProcList.Interval(), kWatch);
    EXPECT_EQ(provider_.wrongBeats, 0u);
    EXPECT_THAT(sim_.handlerErrors, IsEmpty());
    EXPECT_THAT(sim_.serviceErrors, IsEmpty());
  }

  /// What the process holds at the end is what it held halfway: sockets closed with no event
  /// or lookup waiting (so the simulated loop holds only the five deadlines), nothing recorded
  /// that grows with time, and the resident set where the system shows it.
  void NothingGrew(std::optional<long> halfwayKb) {
    for (const sim::SimSocket* s : sim_.sockets()) {
      EXPECT_TRUE(s->IsClosed());
      EXPECT_FALSE(s->PendingLookup());
      EXPECT_THAT(s->connects, IsEmpty());
      EXPECT_THAT(s->sent, IsEmpty());
      EXPECT_THAT(s->datagrams, IsEmpty());
      EXPECT_THAT(s->lookups, IsEmpty());
    }
    EXPECT_LE(provider_.registrations.size() + provider_.queries.size(), 8u);
    const std::optional<long> endKb = ResidentKb();
    if (halfwayKb && endKb) {
      EXPECT_LE(*endKb - *halfwayKb, kResidentMarginKb) << "halfway " << *halfwayKb << " kB";
    }
  }

  Provider provider_{sim_};

 private:
  /// A chapter ends once the answers under way have arrived.
  void SettleExchanges() {
    auto underway = [this](const std::deque<Exchange>& list) {
      return !list.empty() && sim_.Now() < list.back().dial + kAccept + kAnswer;
    };
    for (int round = 0;
         round < 10 && (underway(provider_.registrations) || underway(provider_.queries)); ++round)
      sim_.Advance(kAccept + kAnswer);
  }

  bool InChapter(Ms t) const { return t >= chapterStart_; }

  /// One failure for the first thing of a series that breaks its rule: the rest of the
  /// series would only echo it.
  static bool Holds(const std::string& seen, const std::string& rule, const std::string& what) {
    if (seen == rule) return true;
    ADD_FAILURE() << what << "\n  seen: " << seen << "\n  rule: " << rule;
    return false;
  }

  void CheckRegistrationTimes(const std::optional<Pause>& pause) {
    const std::deque<Exchange>& list = provider_.registrations;
    for (std::size_t i = 1; i < list.size(); ++i) {
      const Exchange& a = list[i - 1];
      const Exchange& b = list[i];
      if (!InChapter(b.dial)) continue;
      if (pause && a.dial < pause->Begins() && b.dial >= pause->Begins()) {
        CheckRegistrationAfterPause(a, b, *pause);
        continue;
      }
      if (!Holds(When(b.dial), When(NextRegistrationDue(a, provider_.queries)),
                 "registration after the " + Describe(a)))
        return;
    }
  }

  /// While paused the registration ticks every five seconds and dials at the first tick
  /// after the watch has missed the window.
  void CheckRegistrationAfterPause(const Exchange& a, const Exchange& b, const Pause& pause) {
    EXPECT_EQ(a.outcome, Outcome::Same) << "the pause begins in the steady state";
    EXPECT_GE(b.dial, pause.Ends()) << Describe(b);
    EXPECT_LE(b.dial, pause.Ends() + kPausedTick) << Describe(b);
    EXPECT_EQ((b.dial - pause.Begins()) % kPausedTick, 0u) << Describe(b);
    pausedRegistrationTicks_ += static_cast<int>((b.dial - pause.Begins()) / kPausedTick) - 1;
  }

  void CheckQueryTimes(const std::optional<Pause>& pause) {
    const std::deque<Exchange>& list = provider_.queries;
    for (std::size_t i = 1; i < list.size(); ++i) {
      const Exchange& b = list[i - 1];
      const Exchange& c = list[i];
      if (!InChapter(c.dial)) continue;
      if (pause && b.dial < pause->Begins() && c.dial >= pause->Begins()) {
        CheckQueryAfterPause(b, c, *pause);
        continue;
      }
      if (!Holds(When(c.dial), When(NextQueryDue(b, provider_.registrations)),
                 "query after the " + Describe(b)))
        return;
    }
  }

  /// The query keeps its interval through the pause; its ticks there only log.
  void CheckQueryAfterPause(const Exchange& b, const Exchange& c, const Pause& pause) {
    ASSERT_EQ(b.outcome, Outcome::Same) << "the pause begins in the steady state";
    Ms due = *b.reply + kQueryInterval;
    for (; due < pause.Ends(); due += kQueryInterval) ++pausedQueryTicks_;
    EXPECT_EQ(When(c.dial), When(due)) << "first query after the pause";
  }

  void CheckRefreshTimes() {
    const std::deque<Refresh>& list = provider_.refreshes;
    for (std::size_t i = 1; i < list.size(); ++i) {
      if (!InChapter(list[i].at)) continue;
      if (!Holds(When(list[i].at), When(NextRefreshDue(list[i - 1], provider_.registrations)),
                 "refresh after the one at " + When(list[i - 1].at)))
        return;
    }
  }

  /// Every connection goes where the name service last sent the client, and every
  /// registration request reports the failed updates since the last good one.
  void CheckRequests() {
    for (const Exchange& e : provider_.registrations) {
      if (!InChapter(e.dial)) continue;
      const std::string counts = e.request.empty()
                                     ? "no request"
                                     : "ec=" + std::to_string(CountIn(e.request, "ec")) +
                                           " ec2=" + std::to_string(CountIn(e.request, "ec2"));
      const std::string expected = e.outcome == Outcome::Refused
                                       ? "no request"
                                       : "ec=" + std::to_string(updateFailures_) + " ec2=0";
      if (!Holds(e.addr + " " + counts, e.named + " " + expected, Describe(e))) return;
      if (e.outcome == Outcome::Failed) ++updateFailures_;
      if (Registered(e)) updateFailures_ = 0;
    }
    for (const Exchange& e : provider_.queries) {
      if (!InChapter(e.dial)) continue;
      const std::string request = e.outcome == Outcome::Refused ? "" : "AuthCode=ABCDEF123D\r\n";
      if (!Holds(e.addr + " " + e.request, e.named + " " + request, Describe(e))) return;
    }
  }

  /// The log lines the chapter must have written, from what the provider answered.
  std::map<std::string, int> ExpectedLogCounts() const {
    std::map<std::string, int> lines;
    if (chapterStart_ == 0) ++lines[client_->State.ProductTitle + " gestartet."];
    for (const Exchange& e : provider_.registrations) {
      if (!e.reply || !InChapter(*e.reply)) continue;
      ++lines[e.replyText.substr(0, e.replyText.size() - 1)];
      const bool ok = Registered(e);
      ++lines[ok ? "Aktualisierung abgeschlossen." : "Aktualisierung FEHLERHAFT!"];
      if (e.outcome == Outcome::Learned || e.outcome == Outcome::Changed)
        ++lines["Neue IP Adresse: " + e.told];
      ++lines[ok ? "HeartBeat ist aktiv!" : "HeartBeat ist nicht verf\xFCgbar!"];
    }
    for (const Exchange& e : provider_.queries) {
      if (!e.reply || !InChapter(*e.reply) || e.outcome == Outcome::Rejected) continue;
      ++lines["IP Adresse ermittelt."];
      if (e.outcome == Outcome::Changed) ++lines["Neue IP Adresse: " + e.told];
    }
    for (const Refresh& f : provider_.refreshes) {
      if (!InChapter(f.at)) continue;
      const std::string beat = "(HeartBeat)!", set = "(SetIP)!", my = "(MyIP)!";
      if (f.ok) {
        ++lines["DNS Lookup success " + beat + " [" + client_->Config.heartBeatAddr + "]"];
        ++lines["DNS Lookup success " + set + " [" + f.updateAddr + "]"];
        ++lines["DNS Lookup success " + my + " [" + f.updateAddr + "]"];
      } else {
        for (const std::string& tag : {beat, set, my}) ++lines["DNS Lookup fail " + tag];
      }
    }
    if (pausedRegistrationTicks_ > 0)
      lines["SetIP: Windows Client is runnig..."] = pausedRegistrationTicks_;
    if (pausedQueryTicks_ > 0) lines["MyIP: Windows Client is runnig..."] = pausedQueryTicks_;
    return lines;
  }

  /// The texts of the log lines written since the last call, counted. Only the new lines
  /// are read, one at a time, so that reading leaves no trace in the process's memory.
  std::map<std::string, int> NewLogCounts() {
    std::ifstream in(folder_ + "/PellmorayD.log", std::ios::binary);
    in.seekg(static_cast<std::streamoff>(logRead_));
    std::map<std::string, int> counts;
    for (std::string line; std::getline(in, line);) {
      logRead_ += line.size() + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();  // lines end in CR LF
      const std::size_t text = line.find("  ");                   // two blanks end the stamp
      ++counts[text == std::string::npos ? line : line.substr(text + 2)];
    }
    return counts;
  }

  Ms chapterStart_ = 0;
  std::size_t logRead_ = 0;
  int updateFailures_ = 0;  // failed updates since the last good one
  int pausedRegistrationTicks_ = 0;
  int pausedQueryTicks_ = 0;
};

TEST_F(MonthTest, EveryCycleKeepsItsRulesForThirtyDays) {
  Start();
  FirstDays();
  AddressChangeFoundByTheQuery();
  for (const WaitedOut& outage : kWaitedOut) OutageWaitedOut(outage);
  FailingServerWhileNamesFail();
  RunTo(At(16, 0));
  CloseChapter();
  const std::optional<long> halfwayKb = ResidentKb();
  DesktopClientWhileTheAddressChanges();
  UpdateServerMoves();
  ShortDesktopPause();
  LastDays();
  EveryTimerStillRuns();
  NothingGrew(halfwayKb);
}

}  // namespace
}  // namespace pellmoray::testing
