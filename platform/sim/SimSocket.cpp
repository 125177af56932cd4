/*
 * Plays a socket whose peer is the test: what the client sends is recorded, and what the peer does
 * is queued as an event at the current virtual time. CompleteConnect, Deliver, PeerClose and
 * CompleteLookup queue that event; the matching Answer method updates the socket and dispatches to
 * the client's handler once the queue runs. Connection and lookup events use separate channels, so
 * closing a connection drops its own pending events and leaves a lookup alone.
 */
#include "platform/sim/SimSocket.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/Address.h"
#include "platform/Error.h"
#include "platform/ErrorRouting.h"
#include "platform/sim/SimPlatform.h"

namespace pellmoray::sim {

namespace {

using Channel = SimEventQueue::Channel;

bool IsDecimal(const std::string& text, std::size_t maxDigits) {
  return !text.empty() && text.size() <= maxDigits &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint16_t> DecimalPort(const std::string& text) {
  // The length check comes first and keeps std::stoi from overflowing: "65536" is refused by
  // value, "100000" already by length.
  if (!IsDecimal(text, 5) || std::stoi(text) > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(std::stoi(text));
}

// The failure must hold a value, so callers test it first; taking it clears it, and the next call
// succeeds.
std::string Take(std::optional<std::string>& failure) {
  return *std::exchange(failure, std::nullopt);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Datagram& datagram) {
  return out << datagram.addr << ':' << datagram.port << " \"" << datagram.bytes << '"';
}

SimSocket::SimSocket(SimPlatform& platform) : platform_(platform) {
  platform_.sockets_.push_back(this);
}

SimSocket::~SimSocket() {
  // Queued events capture this and would otherwise run on a destroyed socket.
  Queue().DropAll(this);
  std::erase(platform_.sockets_, this);
}

SimSocket& SimSocket::Of(IAsyncSocket& socket) {
  return dynamic_cast<SimSocket&>(socket);
}

SimEventQueue& SimSocket::Queue() {
  return platform_.queue_;
}

void SimSocket::Close() {
  if (IsClosed()) return;
  // Thrown before any state changes: the socket stays open, and a second Close can succeed.
  if (failNextClose_) throw Error(Take(failNextClose_));
  CloseConnection();
  ++closeCount;
}

void SimSocket::SetProto(const std::string& proto) {
  if (proto != "tcp" && proto != "udp") throw Error("Unbekanntes Protokoll: " + proto);
  ChangeWhileClosed(proto_, proto);
}

void SimSocket::SetAddr(const std::string& addr) {
  ChangeWhileClosed(addr_, addr);
}

void SimSocket::SetPort(const std::string& port) {
  ChangeWhileClosed(port_, port);
}

void SimSocket::ChangeWhileClosed(std::string& field, const std::string& value) {
  // Setting the same value again is accepted even on an open socket; only a real change needs it
  // closed.
  if (field == value) return;
  if (!IsClosed()) throw Error("Socket ist nicht geschlossen");
  field = value;
}

void SimSocket::Connect() {
  if (failNextConnect_) throw Error(Take(failNextConnect_));
  if (!IsClosed()) throw Error("Socket ist bereits verbunden");
  if (!IsDottedIPv4(addr_))
    throw Error(
        "Ung\xFC"
        "ltige Adresse: " +
        addr_);
  auto port = DecimalPort(port_);
  if (!port)
    throw Error(
        "Ung\xFC"
        "ltiger Port: " +
        port_);
  remotePort_ = *port;
  // The new number lets an event still running for the previous connection notice that its handler
  // has reconnected.
  ++connection_;
  connects.push_back(proto_ + " " + addr_ + ":" + port_);
  // A datagram socket is ready at once; a stream waits for the test's CompleteConnect.
  state_ = proto_ == "udp" ? SocketState::Connected : SocketState::Connecting;
}

void SimSocket::SendStr(const std::string& bytes) {
  if (proto_ == "udp") return SendDatagram(bytes);
  // Sending on a stream that is not connected, or from the handler of a failed connect, closes it
  // without an exception and without raising closeCount.
  if (state_ != SocketState::Connected || failed_) return CloseConnection();
  sent.push_back(bytes);
}

void SimSocket::SendDatagram(const std::string& bytes) {
  if (state_ != SocketState::Connected) return CloseConnection();
  if (bytes.empty()) return;
  if (failNextUdpSend_) throw Error(Take(failNextUdpSend_));
  datagrams.push_back(Datagram{addr_, remotePort_, bytes});
}

int SimSocket::RcvdCount() {
  return static_cast<int>(received_.size());
}

int SimSocket::Receive(char* buffer, int count) {
  if (std::exchange(failNextReceive_, false)) return -1;
  // A negative count reads nothing. With 10 bytes waiting and a count of 4, 4 are returned and 6
  // stay for the next call.
  std::size_t copied = std::min(static_cast<std::size_t>(std::max(count, 0)), received_.size());
  received_.copy(buffer, copied);
  received_.erase(0, copied);
  return static_cast<int>(copied);
}

void SimSocket::DnsLookup(const std::string& host) {
  // A new lookup replaces the old one, whose queued answer must not reach the handler.
  Queue().Drop(this, Channel::Lookup);
  dnsResult_.clear();
  lookups.push_back(host);
  lookupOutstanding_ = true;
  lookupPending_ = false;
  if (auto answer = platform_.AutomaticAnswer(host))
    QueueLookupDone(answer->error, answer->addrs);
  else
    lookupPending_ = true;
}

void SimSocket::Abort() {
  if (!IsClosed()) CloseConnection();
  if (!lookupOutstanding_) return;
  Queue().Drop(this, Channel::Lookup);
  lookupPending_ = false;
  // The cancellation arrives as an event, not from inside Abort. The lookup stays outstanding
  // until that event runs, so a second Abort replaces the event instead of adding another.
  QueueLookupDone(kLookupCancelled, {});
}

void SimSocket::CompleteConnect(std::uint16_t error) {
  if (IsClosed()) return;
  if (state_ != SocketState::Connecting)
    throw std::logic_error("CompleteConnect: the socket is not connecting");
  QueueConnectionEvent([this, error] { AnswerSessionConnected(error); });
}

void SimSocket::Deliver(const std::string& bytes) {
  if (IsClosed()) return;
  QueueConnectionEvent([this, bytes] { AnswerDataArrived(bytes); });
}

void SimSocket::PeerClose() {
  if (IsClosed()) return;
  QueueConnectionEvent([this] { AnswerPeerClosed(); });
}

void SimSocket::CompleteLookup(std::uint16_t error, std::vector<std::string> addrs) {
  if (!lookupPending_) throw std::logic_error("CompleteLookup: no lookup waits for an answer");
  lookupPending_ = false;
  QueueLookupDone(error, std::move(addrs));
}

// Unread bytes and events not yet run are lost. Address and port are cleared too, so both must be
// set again before the next Connect; the protocol stays.
void SimSocket::CloseConnection() {
  state_ = SocketState::Closed;
  failed_ = false;
  addr_.clear();
  port_.clear();
  received_.clear();
  Queue().Drop(this, Channel::Connection);
}

void SimSocket::QueueConnectionEvent(std::function<void()> run) {
  Queue().Schedule(Queue().Now(), this, Channel::Connection, std::move(run));
}

void SimSocket::QueueLookupDone(std::uint16_t error, std::vector<std::string> addrs) {
  Queue().Schedule(Queue().Now(), this, Channel::Lookup,
                   [this, error, addrs = std::move(addrs)] { AnswerLookupDone(error, addrs); });
}

void SimSocket::AnswerSessionConnected(std::uint16_t error) {
  // A failed attempt still counts as connected while its handler runs.
  state_ = SocketState::Connected;
  failed_ = error != 0;
  const auto connection = connection_;
  DispatchSocketEvent(SocketEvent::SessionConnected, OnSessionConnected, error, *this);
  // The handler may have closed the socket or begun a new connection itself. If connection 3
  // failed and the handler started number 4, the numbers differ and the new one stays open.
  if (error != 0 && connection == connection_ && !IsClosed()) CloseConnection();
}

void SimSocket::AnswerDataArrived(const std::string& bytes) {
  // The bytes arrive with their event, so that a handler sees only what came before it.
  received_ += bytes;
  DispatchSocketEvent(SocketEvent::DataAvailable, OnDataAvailable, 0, *this);
}

void SimSocket::AnswerPeerClosed() {
  const auto connection = connection_;
  // The peer's close is announced as a data event without new bytes, so a handler that has read
  // everything finds RcvdCount at 0.
  DispatchSocketEvent(SocketEvent::DataAvailable, OnDataAvailable, 0, *this);
  if (connection == connection_ && !IsClosed()) CloseConnection();
}

void SimSocket::AnswerLookupDone(std::uint16_t error, const std::vector<std::string>& addrs) {
  // Cleared before the handler runs, so that a lookup started there keeps its own outstanding
  // mark.
  lookupOutstanding_ = false;
  dnsResult_ = error == 0 ? addrs : std::vector<std::string>{};
  DispatchSocketEvent(SocketEvent::DnsLookupDone, OnDnsLookupDone, error, *this);
}

}  // namespace pellmoray::sim
