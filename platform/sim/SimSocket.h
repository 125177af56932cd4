#pragma once
// A socket whose peer and name service are played by the test. It keeps the same rules as
// the production socket, because the client's tests rely on them.
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Components.h"

namespace pellmoray::sim {

class SimPlatform;
class SimEventQueue;

/// One datagram a UDP socket handed to the network.
struct Datagram {
  std::string addr;
  std::uint16_t port = 0;
  std::string bytes;
  bool operator==(const Datagram&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Datagram& datagram);

enum class SocketState { Closed, Connecting, Connected };

class SimSocket : public IAsyncSocket {
 public:
  /// Code of a lookup that Abort cancelled; the client only tells zero from non-zero.
  static constexpr std::uint16_t kLookupCancelled = 125;

  explicit SimSocket(SimPlatform& platform);
  SimSocket(const SimSocket&) = delete;
  SimSocket& operator=(const SimSocket&) = delete;
  ~SimSocket() override;

  /// The simulated socket behind a client's socket member.
  static SimSocket& Of(IAsyncSocket& socket);

  bool IsClosed() const override { return state_ == SocketState::Closed; }
  void Close() override;
  void SetProto(const std::string& proto) override;
  void SetAddr(const std::string& addr) override;
  void SetPort(const std::string& port) override;
  void Connect() override;
  void SendStr(const std::string& bytes) override;
  int RcvdCount() override;
  int Receive(char* buffer, int count) override;
  void DnsLookup(const std::string& host) override;
  const std::vector<std::string>& DnsResult() const override { return dnsResult_; }
  void Abort() override;

  // What the client did with the socket.
  const std::string& proto() const { return proto_; }
  const std::string& addr() const { return addr_; }
  const std::string& port() const { return port_; }
  SocketState state() const { return state_; }
  std::vector<std::string> connects;  // "tcp 127.0.0.1:900" per successful Connect
  std::vector<std::string> sent;      // every TCP send that reached a connection
  std::vector<Datagram> datagrams;    // every UDP datagram sent
  int closeCount = 0;                 // Close calls that ended a connection
  std::vector<std::string> lookups;   // hosts asked for, in order

  // What the system, the peer and the name service do next.
  void FailNextConnect(std::string message) { failNextConnect_ = std::move(message); }
  /// Taken by the next Close of an open socket; the socket then stays as it was.
  void FailNextClose(std::string message) { failNextClose_ = std::move(message); }
  /// Taken by the next datagram that would have been sent.
  void FailNextUdpSend(std::string message) { failNextUdpSend_ = std::move(message); }
  void FailNextReceive() { failNextReceive_ = true; }
  /// Queues the outcome of the attempt; ignored when the client has closed the socket.
  void CompleteConnect(std::uint16_t error = 0);
  /// Queues the arrival of bytes with its data event; an empty text gives an event with
  /// nothing more to read. Ignored on a closed socket: those bytes are never read.
  void Deliver(const std::string& bytes);
  /// Queues the last data event of the connection; the socket closes after it.
  void PeerClose();
  /// A lookup waits for the test's answer.
  bool PendingLookup() const { return lookupPending_; }
  void CompleteLookup(std::uint16_t error, std::vector<std::string> addrs = {});

 private:
  SimEventQueue& Queue();
  void ChangeWhileClosed(std::string& field, const std::string& value);
  void SendDatagram(const std::string& bytes);
  void CloseConnection();
  void QueueConnectionEvent(std::function<void()> run);
  void QueueLookupDone(std::uint16_t error, std::vector<std::string> addrs);
  void AnswerSessionConnected(std::uint16_t error);
  void AnswerDataArrived(const std::string& bytes);
  void AnswerPeerClosed();
  void AnswerLookupDone(std::uint16_t error, const std::vector<std::string>& addrs);

  SimPlatform& platform_;
  std::string proto_ = "tcp";
  std::string addr_;
  std::string port_;
  std::uint16_t remotePort_ = 0;
  SocketState state_ = SocketState::Closed;
  bool failed_ = false;           // the attempt ended with an error; its handler is running
  std::uint64_t connection_ = 0;  // tells the connection of a queued event from a newer one
  std::string received_;
  std::vector<std::string> dnsResult_;
  bool lookupPending_ = false;
  bool lookupOutstanding_ = false;  // started and its completion not yet delivered
  std::optional<std::string> failNextConnect_;
  std::optional<std::string> failNextClose_;
  std::optional<std::string> failNextUdpSend_;
  bool failNextReceive_ = false;
};

}  // namespace pellmoray::sim
