// The registration and IP query cycles on the simulated components, driven by a script of
// steps taken from the input: time passing, connections completing or failing, replies of
// arbitrary bytes in arbitrary pieces, peers closing, lookups answering in any order.
// Script: one byte choosing the settings file, then steps of one operation byte and its
// arguments (see Op); a script that runs out simply ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzCheck.h"
#include "MemoryFile.h"
#include "client/PellmorayClient.h"
#include "platform/sim/SimPlatform.h"

namespace pellmoray::fuzz {
namespace {

constexpr std::size_t kMostSteps = 256;
// Twenty minutes of virtual time: every cycle comes round, the 15-minute pause after a coded
// answer included, while the registration ticks that read the settings stay few.
constexpr std::uint64_t kMostVirtualTime = 20ull * 60 * 1000;
constexpr std::uint32_t kDurations[] = {0,    1,     999,   1000,  2000,   4999,
                                        5000, 25000, 30000, 60000, 300000, 600000};
constexpr std::uint16_t kConnectCodes[] = {0, 10061, 10060, 10065};
const std::string kClientCode = "[CLIENT]\r\nAuthCode=ABCDEF123\r\n";
const std::string kAccount = "[ACCOUNT]\r\nAccount=kunde\r\nPasswd=geheim\r\n";
const std::string kSettings[] = {
    kClientCode + "[DEBUG]\r\nDebug=99\r\n" + kAccount + "HeartBeat=1\r\n",
    kClientCode + "[DEBUG]\r\nDebug=15\r\n" + kAccount,
    kClientCode + "[DEBUG]\r\nDebug=99\r\n",
    kClientCode + "[OPTIONS]\r\nBroadcast=1\r\n[DEBUG]\r\nDebug=2\r\n" + kAccount +
        "HeartBeat=1\r\n",
};

enum Op : std::uint8_t {
  kAdvance,          // duration index
  kAdvanceExactly,   // 3 bytes of milliseconds
  kRunPending,       //
  kCompleteConnect,  // socket bit, code index in bits 1-2
  kDeliver,          // socket bit, 1 byte length, bytes
  kDeliverLong,      // socket bit, 2 bytes length, bytes
  kPeerClose,        // socket bit
  kFailReceive,      // socket bit
  kFailClose,        // socket bit
  kFailConnect,      // socket bit
  kCompleteLookup,   // socket index in bits 0-1 (mod 3), error in bit 2; 4 address bytes
  kDesktopClient,    // shown in bit 0
  kRewriteSettings,  // variant
  kOpCount
};

class Script {
 public:
  Script(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Done() const { return at_ >= size_; }
  std::uint8_t Byte() { return Done() ? 0 : data_[at_++]; }
  std::uint32_t Number(int bytes) {
    std::uint32_t n = 0;
    for (int i = 0; i < bytes; ++i) n = n << 8 | Byte();
    return n;
  }
  std::string Bytes(std::size_t count) {
    count = std::min(count, size_ - std::min(at_, size_));
    const std::string bytes(reinterpret_cast<const char*>(data_ + at_), count);
    at_ += count;
    return bytes;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The peer of one stream socket, which keeps the order a real connection has: data only
// after the attempt has ended well, nothing after the peer closed, one outcome per attempt.
class Peer {
 public:
  explicit Peer(IAsyncSocket& socket) : socket_(sim::SimSocket::Of(socket)) {}
  sim::SimSocket& socket() { return socket_; }

  void CompleteConnect(std::uint16_t code) {
    if (socket_.state() != sim::SocketState::Connecting || completed_ == Attempt()) return;
    completed_ = Attempt();
    socket_.CompleteConnect(code);
  }
  void Deliver(const std::string& bytes) {
    if (Open()) socket_.Deliver(bytes);
  }
  void PeerClose() {
    if (!Open()) return;
    closed_ = Attempt();
    socket_.PeerClose();
  }

 private:
  std::size_t Attempt() const { return socket_.connects.size(); }
  bool Open() const {
    return socket_.state() == sim::SocketState::Connected && closed_ != Attempt();
  }

  sim::SimSocket& socket_;
  std::size_t completed_ = 0;
  std::size_t closed_ = 0;
};

std::string DottedAddress(std::uint32_t n) {
  return std::to_string(n >> 24) + "." + std::to_string(n >> 16 & 255) + "." +
         std::to_string(n >> 8 & 255) + "." + std::to_string(n & 255);
}

bool InHeartBeatRange(std::uint32_t interval) {
  return interval >= 2000 && interval <= 59000;
}

ClientConfig SimConfig(const std::string& settingsPath, const std::string& logPath) {
  ClientConfig config;
  config.settingsPath = settingsPath;
  // A file in memory of the session's own: the log takes only a regular file, and its lines
  // are the client tests' business.
  config.logPath = logPath;
  config.updateHost = "update.sim";
  config.updateAddr = "10.0.0.1";
  config.heartBeatHost = "heartbeat.sim";
  config.heartBeatAddr = "10.0.0.2";
  config.domain = "dyn.sim";
  config.broadcastAddr = "127.255.255.255";
  config.updatePort = 900;
  config.heartBeatPort = 910;
  config.broadcastPort = 899;
  return config;
}

class Session {
 public:
  explicit Session(const std::string& settings) {
    settingsFile_.Replace(settings);
    client_->State.DaemonMode = 1;
    client_->LoadClientCode();
    client_->StartClient("D");
  }
  ~Session() { client_.reset(); }

  void Run(Script& script) {
    for (std::size_t step = 0; step < kMostSteps && !script.Done(); ++step) {
      Step(script);
      CheckState();
    }
  }

 private:
  Peer& PeerOf(std::uint8_t selector) { return selector & 1 ? myIP_ : setIP_; }

  void Advance(std::uint64_t ms) {
    ms = std::min(ms, kMostVirtualTime - std::min(elapsed_, kMostVirtualTime));
    elapsed_ += ms;
    sim_.Advance(ms);
  }

  void Step(Script& script) {
    switch (script.Byte() % kOpCount) {
      case kAdvance:
        return Advance(kDurations[script.Byte() % std::size(kDurations)]);
      case kAdvanceExactly:
        return Advance(script.Number(3));
      case kRunPending:
        return sim_.RunPending();
      case kCompleteConnect: {
        const std::uint8_t b = script.Byte();
        return PeerOf(b).CompleteConnect(kConnectCodes[b >> 1 & 3]);
      }
      case kDeliver: {
        Peer& peer = PeerOf(script.Byte());
        return peer.Deliver(script.Bytes(script.Byte()));
      }
      case kDeliverLong: {
        Peer& peer = PeerOf(script.Byte());
        return peer.Deliver(script.Bytes(script.Number(2)));
      }
      case kPeerClose:
        return PeerOf(script.Byte()).PeerClose();
      case kFailReceive:
        return PeerOf(script.Byte()).socket().FailNextReceive();
      case kFailClose:
        return PeerOf(script.Byte()).socket().FailNextClose("Socket-Fehler 10038");
      case kFailConnect:
        return PeerOf(script.Byte()).socket().FailNextConnect("Kein Socket frei");
      case kCompleteLookup:
        return CompleteLookup(script.Byte(), script.Number(4));
      case kDesktopClient:
        sim_.windows.clear();
        if (script.Byte() & 1) sim_.windows.push_back({7, "Pellmoray-Quillet", "TFormMain"});
        return;
      case kRewriteSettings:
        return settingsFile_.Replace(kSettings[script.Byte() % std::size(kSettings)]);
      default:
        return;
    }
  }

  void CompleteLookup(std::uint8_t selector, std::uint32_t address) {
    IAsyncSocket* sockets[] = {client_->SHeartBeat.get(), client_->SSetIP.get(),
                               client_->SMyIP.get()};
    sim::SimSocket& socket = sim::SimSocket::Of(*sockets[(selector & 3) % 3]);
    if (!socket.PendingLookup()) return;
    if (selector & 4)
      socket.CompleteLookup(11001);
    else
      socket.CompleteLookup(0, {DottedAddress(address)});
  }

  void CheckState() {
    const ClientState& s = client_->State;
    if (!sim_.handlerErrors.empty())
      Fail("no error escapes a timer handler", sim_.handlerErrors.front());
    Require(s.HeartBeatToken.size() <= 255, "the heartbeat token keeps at most 255 bytes");
    Require(s.ServerDT.size() <= 255, "the server time keeps at most 255 bytes");
    for (Peer* peer : {&setIP_, &myIP_})
      Require(peer->socket().sent.size() <= peer->socket().connects.size(),
              "every connection carries at most one request");
    const Timer& beat = client_->TimerHeartBeat;
    if (beat.Enabled() && !InHeartBeatRange(beat.Interval()))
      Fail("a running heartbeat beats every 2 to 59 seconds", std::to_string(beat.Interval()));
  }

  sim::SimPlatform sim_;
  MemoryFile settingsFile_;
  MemoryFile logFile_;
  std::unique_ptr<TPellmorayC> client_ =
      std::make_unique<TPellmorayC>(sim_, SimConfig(settingsFile_.Path(), logFile_.Path()));
  Peer setIP_{*client_->SSetIP};
  Peer myIP_{*client_->SMyIP};
  std::uint64_t elapsed_ = 0;
};

}  // namespace
}  // namespace pellmoray::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellmoray::fuzz;
  Script script(data, size);
  Session session(kSettings[script.Byte() % std::size(kSettings)]);
  session.Run(script);
  return 0;
}
