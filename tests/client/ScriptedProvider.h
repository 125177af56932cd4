#pragma once
// A stand-in for the provider on the simulated components: its update server, heartbeat
// server and name service answer the client's sockets by a plan the test changes as the days
// go by (the public address, a silent, failing or refusing server, the name service down, the
// update server moved), and a ledger records every registration, query, address refresh and
// heartbeat of the client for the test to hold against the rules of its cycles.
#include <cstdint>
#include <deque>
#include <functional>
#include <iomanip>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ClientFixture.h"

namespace pellmoray::testing {

using Ms = std::uint64_t;

constexpr Ms kSecond = 1000;
constexpr Ms kMinute = 60 * kSecond;
constexpr Ms kHour = 60 * kMinute;
constexpr Ms kDay = 24 * kHour;

// What every good registration reply grants. Long intervals keep the cycles of a long run,
// and with them the settings reads, few: they are slow where the system's own reader is used.
constexpr Ms kUpdateInterval = 8 * kHour;                  // SI:480
constexpr Ms kQueryInterval = 2 * kHour;                   // MI:120
constexpr Ms kBeat = 30 * kSecond;                         // HI:30
inline const std::string kToken = "Pm0123456789abcdefgh";  // HB: 20 characters
inline const std::string kIntervals = "SI:480 MI:120";

// The provider's servers take a connection after kAccept and answer the request kAnswer
// later. Replies off the whole second keep a failed update's reply clear of the refresh that
// the one before it set.
constexpr Ms kAccept = 100;
constexpr Ms kAnswer = 1400;
constexpr std::uint16_t kConnectionRefused = 10061;
constexpr std::uint16_t kHostNotFound = 11001;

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

/// A moment of virtual time as its day, counted from 1, and its time of day.
inline std::string When(Ms t) {
  std::ostringstream out;
  out << "day " << t / kDay + 1 << std::setfill('0') << ' ' << std::setw(2) << t % kDay / kHour
      << ':' << std::setw(2) << t % kHour / kMinute << ':' << std::setw(2) << t % kMinute / kSecond
      << '.' << std::setw(3) << t % kSecond;
  return out.str();
}

inline void PrintTo(const BeatGap& gap, std::ostream* out) {
  *out << "beats " << (gap.from ? When(*gap.from) : "(none)") << " -> " << When(gap.to);
}

inline void PrintTo(Outcome outcome, std::ostream* out) {
  static const char* const kNames[] = {"unanswered", "refused", "learned", "same",
                                       "changed",    "failed",  "rejected"};
  *out << kNames[static_cast<int>(outcome)];
}

inline std::string Describe(const Exchange& e) {
  std::ostringstream out;
  out << "exchange dialled " << When(e.dial) << " to " << e.addr << ", ";
  PrintTo(e.outcome, &out);
  if (e.reply) out << " at " << When(*e.reply);
  return out.str();
}

/// An alarm whose pending deadline the provider counts: at the end of a run, a deadline
/// still ahead is a timer still alive.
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

/// The provider's servers and name service as the plan has them, and the ledger of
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

inline void WatchedSocket::Connect() {
  inner_->Connect();
  provider_.Dialled(*this);
}

inline void WatchedSocket::SendStr(const std::string& bytes) {
  inner_->SendStr(bytes);
  provider_.Sent(*this);
}

inline void WatchedSocket::DnsLookup(const std::string& host) {
  inner_->DnsLookup(host);
  provider_.LookedUp(*this);
}
}  // namespace pellmoray::testing
