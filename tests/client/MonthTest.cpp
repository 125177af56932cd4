// A month of the update client on virtual time. A stand-in for the provider answers the
// simulated sockets by a plan of days: new public addresses, a silent server, failing replies
// while the name service is down, refused connections, the desktop client running, the update
// server moving. Every registration, query, address refresh and heartbeat is recorded and held
// against the rule of its cycle, the log against what the provider answered, and what the
// process keeps must not grow.
#include <algorithm>
#include <deque>
#include <fstream>
#include <iomanip>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ClientFixture.h"

namespace pellmoray::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Ms = std::uint64_t;

constexpr Ms kSecond = 1000;
constexpr Ms kMinute = 60 * kSecond;
constexpr Ms kHour = 60 * kMinute;
constexpr Ms kDay = 24 * kHour;

/// A moment of the month; day 1 begins when the client starts.
constexpr Ms At(Ms day, Ms hour, Ms minute = 0, Ms second = 0) {
  return (day - 1) * kDay + hour * kHour + minute * kMinute + second * kSecond;
}

// What every good registration reply grants. Long intervals keep the month's cycles, and
// with them the settings reads, few: they are slow where the system's own reader is used.
constexpr Ms kUpdateInterval = 8 * kHour;           // SI:480
constexpr Ms kQueryInterval = 2 * kHour;            // MI:120
constexpr Ms kBeat = 30 * kSecond;                  // HI:30
const std::string kToken = "Pm0123456789abcdefgh";  // HB: 20 characters
const std::string kIntervals = "SI:480 MI:120";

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

// The provider's servers take a connection after kAccept and answer the request kAnswer
// later. Replies off the whole second keep a failed update's reply clear of the refresh that
// the one before it set.
constexpr Ms kAccept = 100;
constexpr Ms kAnswer = 1400;
constexpr std::uint16_t kConnectionRefused = 10061;
constexpr std::uint16_t kHostNotFound = 11001;
const WindowInfo kDesktopClient{7, "Pellmoray-Quillet", "TFormMain"};

enum class Role { HeartBeat, Query, Registration };
/// How the provider's update server treats a connection.
enum class Server { Serving, Silent, Failing, Refusing };
/// What an exchange told the client, as the provider sees it.
enum class Outcome { Unanswered, Refused, Learned, Same, Changed, Failed, Rejected };

/// One connection of the client to the update server.
struct Exchange {
  Ms dial = 0;
  std::string addr;   // the server address the client dialled
  std::string named;  // the address the name service had last given for the server
  Server server = Server::Serving;
  std::string request;  // as it arrived, a registration decoded; empty when none came
  std::optional<Ms> reply;
  std::string replyText;
  std::string told;  // the public address the reply carried
  Outcome outcome = Outcome::Unanswered;
};

/// One address refresh: the name service answered all three lookups alike.
struct Refresh {
  Ms at = 0;
  bool ok = false;
  std::string updateAddr;
};

/// Two heartbeats in a row that are not one period apart; from is empty for the first.
struct BeatGap {
  std::optional<Ms> from;
  Ms to = 0;
  bool operator==(const BeatGap&) const = default;
};

std::string When(Ms t) {
  std::ostringstream out;
  out << "day " << t / kDay + 1 << std::setfill('0') << ' ' << std::setw(2) << t % kDay / kHour
      << ':' << std::setw(2) << t % kHour / kMinute << ':' << std::setw(2) << t % kMinute / kSecond
      << '.' << std::setw(3) << t % kSecond;
  return out.str();
}

void PrintTo(const BeatGap& gap, std::ostream* out) {
  *out << "beats " << (gap.from ? When(*gap.from) : "(none)") << " -> " << When(gap.to);
}

void PrintTo(Outcome outcome, std::ostream* out) {
  static const char* const kNames[] = {"unanswered", "refused", "learned", "same",
                                       "changed",    "failed",  "rejected"};
  *out << kNames[static_cast<int>(outcome)];
}

std::string Describe(const Exchange& e) {
  std::ostringstream out;
  out << "exchange dialled " << When(e.dial) << " to " << e.addr << ", ";
  PrintTo(e.outcome, &out);
  if (e.reply) out << " at " << When(*e.reply);
  return out.str();
}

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

/// An alarm the month's end can count: a deadline still ahead is a timer still alive.
class CountedAlarm : public IAlarm {
 public:
  CountedAlarm(sim::SimPlatform& sim, int& pending, std::function<void()> onDue)
      : pending_(pending), inner_(sim.NewAlarm([this, onDue = std::move(onDue)] {
          Disarm();
          onDue();
        })) {}
  ~CountedAlarm() override { Disarm(); }

  void ArmAfter(std::uint32_t ms) override {
    inner_->ArmAfter(ms);
    if (!std::exchange(armed_, true)) ++pending_;
  }
  void Cancel() override {
    inner_->Cancel();
    Disarm();
  }

 private:
  void Disarm() {
    if (std::exchange(armed_, false)) --pending_;
  }
  int& pending_;
  bool armed_ = false;
  std::unique_ptr<IAlarm> inner_;
};

class Provider;

/// A socket of the client on the provider's network: everything goes on to the simulated
/// socket inside, and every dial, request, datagram and lookup is reported to the provider.
class WatchedSocket : public IAsyncSocket {
 public:
  WatchedSocket(Provider& provider, std::unique_ptr<IAsyncSocket> inner)
      : provider_(provider), inner_(std::move(inner)) {
    inner_->OnSessionConnected = [this](std::uint16_t e) { Forward(OnSessionConnected, e); };
    inner_->OnDataAvailable = [this](std::uint16_t e) { Forward(OnDataAvailable, e); };
    inner_->OnDnsLookupDone = [this](std::uint16_t e) { Forward(OnDnsLookupDone, e); };
  }

  Role role = Role::HeartBeat;
  sim::SimSocket& Sim() { return sim::SimSocket::Of(*inner_); }

  bool IsClosed() const override { return inner_->IsClosed(); }
  void Close() override { inner_->Close(); }
  void SetProto(const std::string& proto) override { inner_->SetProto(proto); }
  void SetAddr(const std::string& addr) override { inner_->SetAddr(addr); }
  void SetPort(const std::string& port) override { inner_->SetPort(port); }
  void Connect() override;
  void SendStr(const std::string& bytes) override;
  int RcvdCount() override { return inner_->RcvdCount(); }
  int Receive(char* buffer, int count) override { return inner_->Receive(buffer, count); }
  void DnsLookup(const std::string& host) override;
  const std::vector<std::string>& DnsResult() const override { return inner_->DnsResult(); }
  void Abort() override { inner_->Abort(); }

 private:
  static void Forward(const std::function<void(std::uint16_t)>& handler, std::uint16_t e) {
    if (handler) handler(e);
  }
  Provider& provider_;
  std::unique_ptr<IAsyncSocket> inner_;
};

/// The provider's servers and name service as the month's plan has them, and the ledger of
/// what the client did with them. It is the client's component factory, so that it sees
/// every socket and counts the client's pending deadlines.
class Provider : public IComponentFactory {
 public:
  explicit Provider(sim::SimPlatform& sim) : sim_(sim) {}

  // The plan, changed as the days go by.
  Server server = Server::Serving;
  std::string publicAddress = "192.0.2.10";

  void Attach(TPellmorayC& client) {
    config_ = client.Config;
    updateAddr_ = named_ = config_.updateAddr;
    dynamic_cast<WatchedSocket&>(*client.SMyIP).role = Role::Query;
    dynamic_cast<WatchedSocket&>(*client.SSetIP).role = Role::Registration;
    for (Line* line : {&registration_, &query_})
      line->alarm = sim_.NewAlarm([line] { std::exchange(line->step, nullptr)(); });
    NameService(true);
  }
  void NameService(bool up) {
    nameServiceUp_ = up;
    const std::uint16_t error = up ? 0 : kHostNotFound;
    using Addrs = std::vector<std::string>;
    sim_.SetLookupAnswer(config_.updateHost, error, up ? Addrs{updateAddr_} : Addrs{});
    sim_.SetLookupAnswer(config_.heartBeatHost, error, up ? Addrs{config_.heartBeatAddr} : Addrs{});
  }
  void MoveUpdateServer(const std::string& addr) {
    updateAddr_ = addr;
    NameService(nameServiceUp_);
  }

  // The ledger.
  std::deque<Exchange> registrations;
  std::deque<Exchange> queries;
  std::deque<Refresh> refreshes;
  std::vector<BeatGap> beatGaps;
  std::size_t wrongBeats = 0;
  int pendingDeadlines = 0;  // the client's timers with a deadline ahead

  /// Drops what the rules of later exchanges no longer look back to: the last exchange of
  /// each kind with what came after the earlier of the two, the last refresh, and a failed
  /// update that came after it.
  void Forget() {
    beatGaps.clear();
    if (registrations.empty() || queries.empty() || refreshes.empty()) return;
    const Ms since = std::min(registrations.back().dial, queries.back().dial);
    auto needed = [this, since](const Exchange& e) {
      return e.dial >= since || (e.outcome == Outcome::Failed && *e.reply >= refreshes.back().at);
    };
    while (!needed(registrations.front())) registrations.pop_front();
    while (!needed(queries.front())) queries.pop_front();
    refreshes.erase(refreshes.begin(), refreshes.end() - 1);
  }

  std::unique_ptr<IAlarm> NewAlarm(std::function<void()> onDue) override {
    return std::make_unique<CountedAlarm>(sim_, pendingDeadlines, std::move(onDue));
  }
  std::unique_ptr<IAsyncSocket> NewSocket() override {
    return std::make_unique<WatchedSocket>(*this, sim_.NewSocket());
  }
  std::unique_ptr<IUdpBroadcaster> NewBroadcaster(const std::string& addr,
                                                  std::uint16_t port) override {
    return sim_.NewBroadcaster(addr, port);
  }
  IWindowList& Windows() override { return sim_; }
  ISystemEventLog& SystemEventLog() override { return sim_; }
  IStatusDisplay& StatusDisplay() override { return sim_; }

  void Dialled(WatchedSocket& socket) {
    sim::SimSocket& s = socket.Sim();
    s.connects.clear();
    if (socket.role == Role::HeartBeat) return;  // a datagram socket opens, nothing is sent
    Exchange& e = LedgerOf(socket.role).emplace_back();
    e.dial = sim_.Now();
    e.addr = s.addr();
    e.named = named_;
    e.server = server;
    Line& line = LineOf(socket.role);
    line.open = &e;
    Later(line, kAccept, [&s, &e] {
      if (e.server == Server::Refusing) e.outcome = Outcome::Refused;
      s.CompleteConnect(e.server == Server::Refusing ? kConnectionRefused : 0);
    });
  }

  void Sent(WatchedSocket& socket) {
    sim::SimSocket& s = socket.Sim();
    if (socket.role == Role::HeartBeat) {
      for (const sim::Datagram& datagram : s.datagrams) Beat(datagram);
      s.datagrams.clear();
      return;
    }
    if (s.sent.empty()) return;  // the attempt had failed: nothing reached the server
    Line& line = LineOf(socket.role);
    Exchange& e = *line.open;
    e.request = socket.role == Role::Registration ? Decode(s.sent.back()) : s.sent.back();
    s.sent.clear();
    if (e.server == Server::Silent) return;
    Later(line, kAnswer, [this, role = socket.role, &s, &e] { Answer(role, s, e); });
  }

  void LookedUp(WatchedSocket& socket) {
    socket.Sim().lookups.clear();
    if (socket.role != Role::HeartBeat) return;  // every refresh starts with this lookup
    refreshes.push_back({sim_.Now(), nameServiceUp_, updateAddr_});
    if (nameServiceUp_) named_ = updateAddr_;
  }

 private:
  /// The server's side of one of the client's TCP sockets.
  struct Line {
    std::unique_ptr<IAlarm> alarm;  // the server's next step
    std::function<void()> step;
    Exchange* open = nullptr;  // the connection it serves
  };

  Line& LineOf(Role role) { return role == Role::Query ? query_ : registration_; }
  std::deque<Exchange>& LedgerOf(Role role) {
    return role == Role::Query ? queries : registrations;
  }
  void Later(Line& line, Ms delay, std::function<void()> step) {
    line.step = std::move(step);
    line.alarm->ArmAfter(static_cast<std::uint32_t>(delay));
  }

  void Answer(Role role, sim::SimSocket& s, Exchange& e) {
    const bool failing = e.server == Server::Failing;
    const std::string grant = "HB:" + kToken + " HI:30 " + kIntervals + " IP:" + publicAddress;
    if (role == Role::Registration)
      e.replyText = failing ? "Fehler " + kIntervals + "\r\n" : grant + "\n";
    else
      e.replyText = failing ? "Dienst nicht verf\xFCgbar\r\n" : publicAddress + "\n";
    e.reply = sim_.Now();
    if (failing)
      e.outcome = role == Role::Registration ? Outcome::Failed : Outcome::Rejected;
    else
      e.outcome = Tell(role, e);
    s.Deliver(e.replyText);
  }

  /// The public address goes to the client; the first one it gets from a registration is
  /// only learned, any other differing one is new to it.
  Outcome Tell(Role role, Exchange& e) {
    e.told = publicAddress;
    Outcome outcome = Outcome::Changed;
    if (known_ == publicAddress)
      outcome = Outcome::Same;
    else if (known_.empty() && role == Role::Registration)
      outcome = Outcome::Learned;
    known_ = publicAddress;
    return outcome;
  }

  void Beat(const sim::Datagram& datagram) {
    const Ms now = sim_.Now();
    if (datagram != sim::Datagram{config_.heartBeatAddr, config_.heartBeatPort, kToken})
      ++wrongBeats;
    if (!lastBeat_ || now - *lastBeat_ != kBeat) beatGaps.push_back({lastBeat_, now});
    lastBeat_ = now;
  }

  sim::SimPlatform& sim_;
  ClientConfig config_;
  std::string updateAddr_;  // where the name service sends the client
  std::string named_;       // what the client was last given by it
  bool nameServiceUp_ = true;
  std::string known_;  // the public address the client was last told
  std::optional<Ms> lastBeat_;
  Line registration_;
  Line query_;
};

void WatchedSocket::Connect() {
  inner_->Connect();
  provider_.Dialled(*this);
}

void WatchedSocket::SendStr(const std::string& bytes) {
  inner_->SendStr(bytes);
  provider_.Sent(*this);
}

void WatchedSocket::DnsLookup(const std::string& host) {
  inner_->DnsLookup(host);
  provider_.LookedUp(*this);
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

  /// Day 7: the server takes connections and says nothing; both cycles retry every thirty
  /// seconds, without counting and without a word in the log.
  void SilentServer() {
    SCOPED_TRACE("day 7: silent server");
    RunTo(At(7, 0));
    const Ms over = Outage(Server::Silent);
    RunTo(over + kHour);
    EXPECT_GT(Counted(provider_.registrations, Outcome::Unanswered), 1);
    EXPECT_GT(Counted(provider_.queries, Outcome::Unanswered), 1);
    EXPECT_THAT(provider_.beatGaps, IsEmpty());
    CloseChapter();
  }

  /// Day 10: the update server answers with failures and the name service fails as well.
  /// Each failure brings the next update a minute later and a refresh a second later, the
  /// addresses stay, the heartbeat stops until the first good reply afterwards.
  void FailingServerWhileNamesFail() {
    SCOPED_TRACE("day 10: failing server and name service");
    RunTo(At(10, 0));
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

  /// Day 14: connections are refused for a while; both cycles retry every thirty seconds,
  /// and no request leaves.
  void RefusedConnections() {
    SCOPED_TRACE("day 14: refused connections");
    RunTo(At(14, 0));
    const Ms over = Outage(Server::Refusing);
    RunTo(over + kHour);
    EXPECT_GT(Counted(provider_.registrations, Outcome::Refused), 0);
    EXPECT_GT(Counted(provider_.queries, Outcome::Refused), 0);
    EXPECT_THAT(provider_.beatGaps, IsEmpty());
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
  SilentServer();
  FailingServerWhileNamesFail();
  RefusedConnections();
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
