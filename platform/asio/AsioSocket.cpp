#include "platform/asio/AsioSocket.h"

#include <algorithm>
#include <array>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <climits>

#include "platform/Address.h"
#include "platform/Error.h"
#include "platform/asio/AsioAlarm.h"
#include "platform/asio/StreamConnect.h"

namespace pellmoray {

namespace {

bool IsDecimalPort(const std::string& text) {
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535;
}

// A lookup stuck on an unreachable name server must not hold the address refresh back.
constexpr std::chrono::seconds kLookupPatience{30};

}  // namespace

AsioSocket::AsioSocket(SharedLoop loop)
    : loop_(std::move(loop)), stream_(*loop_), datagram_(*loop_) {}

AsioSocket::~AsioSocket() {
  CloseQuietly();
}

void AsioSocket::ChangeSetting(std::string& setting, const std::string& value, const char* name) {
  if (value == setting) return;
  if (!IsClosed())
    throw Error(std::string(name) + " kann nur bei geschlossenem Socket ge\xE4ndert werden.");
  setting = value;
}

void AsioSocket::SetProto(const std::string& proto) {
  ChangeSetting(proto_, proto, "Das Protokoll");
}
void AsioSocket::SetAddr(const std::string& addr) {
  ChangeSetting(addr_, addr, "Die Adresse");
}
void AsioSocket::SetPort(const std::string& port) {
  ChangeSetting(port_, port, "Der Port");
}

asio::ip::address_v4 AsioSocket::RemoteAddress() const {
  // Only a dotted address is taken: resolving a name here would block the loop.
  asio::error_code error;
  const auto address = asio::ip::make_address_v4(addr_, error);
  if (error || !IsDottedIPv4(addr_)) throw Error("Ung\xFCltige IP-Adresse: \"" + addr_ + "\"");
  return address;
}

std::uint16_t AsioSocket::RemotePort() const {
  if (!IsDecimalPort(port_)) throw Error("Ung\xFCltiger Port: \"" + port_ + "\"");
  return static_cast<std::uint16_t>(std::stoul(port_));
}

void AsioSocket::Connect() {
  if (proto_ != "tcp" && proto_ != "udp") throw Error("Unbekanntes Protokoll: \"" + proto_ + "\"");
  // The cycles close what an earlier step left open; a second connection is refused.
  if (!IsClosed()) throw Error("Socket ist bereits verbunden");
  const auto address = RemoteAddress();
  const auto port = RemotePort();
  if (proto_ == "udp")
    OpenDatagram({address, port});
  else
    StartStreamConnect({address, port});
}

void AsioSocket::OpenDatagram(const asio::ip::udp::endpoint& remote) {
  asio::error_code error;
  datagram_.open(asio::ip::udp::v4(), error);
  if (!error) datagram_.bind({asio::ip::address_v4::any(), 0}, error);
  // A datagram that cannot leave at once is not worth stalling the loop for.
  if (!error) datagram_.non_blocking(true, error);
  if (error) {
    asio::error_code ignored;
    datagram_.close(ignored);
    throw Error(error.message());
  }
  datagramTarget_ = remote;
  state_ = State::Datagram;
}

void AsioSocket::StartStreamConnect(const asio::ip::tcp::endpoint& remote) {
  asio::error_code error;
  stream_.open(asio::ip::tcp::v4(), error);
  // Receive must never wait; the reply is awaited by an asynchronous read, which finds the
  // flag set and leaves the socket alone.
  if (!error) stream_.non_blocking(true, error);
  if (error) {
    asio::error_code ignored;
    stream_.close(ignored);
    throw Error(error.message());
  }
  try {
    StartConnect(stream_, remote, ForConnection(&AsioSocket::OnConnectEnded));
  } catch (...) {
    asio::error_code ignored;
    stream_.close(ignored);
    throw;
  }
  state_ = State::Connecting;
}

void AsioSocket::OnConnectEnded(const asio::error_code& waitError) {
  OnConnectAttemptEnded(ConnectOutcome(stream_, waitError));
}

void AsioSocket::OnConnectAttemptEnded(const asio::error_code& error) {
  const std::uint16_t code = EventCode(error);
  // A failed attempt still counts as connected while its handler runs, so that the
  // handler's send finds it and closes it without a fuss.
  state_ = code == 0 ? State::Connected : State::Failed;
  if (!Notify(SocketEvent::SessionConnected, OnSessionConnected, code)) return;
  if (code != 0)
    CloseQuietly();
  else
    WaitForData();
}

void AsioSocket::WaitForData() {
  // A read, unlike a readiness wait, leaves the loop's registration of the socket alone: that
  // costs a system call each time and wakes the loop once more for the socket's writability.
  // The bytes land in a buffer of the operation's own, which outlives a socket closed
  // meanwhile.
  auto chunk = std::make_shared<std::array<char, kInboxChunk>>();
  stream_.async_read_some(asio::buffer(*chunk),
                          [chunk, done = ForConnection(&AsioSocket::OnRead)](
                              const asio::error_code& error, std::size_t count) {
                            done(error, std::string_view(chunk->data(), count));
                          });
}

void AsioSocket::OnRead(const asio::error_code& error, std::string_view bytes) {
  // One read takes what is waiting and tells bytes from the end of the connection and its
  // error; the handler's RcvdCount and Receive are then served from the inbox.
  if (!bytes.empty()) {
    inbox_.assign(bytes);
    inboxFull_ = bytes.size() == kInboxChunk;
    return DeliverWaitingData();
  }
  DeliverPeerClosed(error == asio::error::eof ? asio::error_code() : error);
}

void AsioSocket::DeliverWaitingData() {
  receiveCalled_ = false;
  if (!Notify(SocketEvent::DataAvailable, OnDataAvailable, 0)) return;
  // A handler that read nothing would only be woken again at once by the same bytes.
  if (!receiveCalled_ || state_ != State::Connected) return;
  // Bytes it left in the inbox are announced again, as the system would with bytes left
  // waiting in the socket.
  if (!inbox_.empty())
    asio::post(*loop_, ForConnection(&AsioSocket::DeliverWaitingData));
  else
    WaitForData();
}

void AsioSocket::DeliverPeerClosed(const asio::error_code& error) {
  if (!Notify(SocketEvent::DataAvailable, OnDataAvailable, EventCode(error))) return;
  CloseQuietly();
}

void AsioSocket::SendStr(const std::string& bytes) {
  if (state_ == State::Datagram) return SendDatagram(bytes);
  if (state_ != State::Connected) return CloseQuietly();
  outbox_ += bytes;
  if (!writing_ && !outbox_.empty()) WriteOutbox();
}

void AsioSocket::SendDatagram(const std::string& bytes) {
  if (bytes.empty()) return;
  asio::error_code error;
  datagram_.send_to(asio::buffer(bytes), datagramTarget_, 0, error);
  if (error) throw Error(error.message());
}

void AsioSocket::WriteOutbox() {
  // A request nearly always fits the system's send buffer at once; handing it over here
  // spares the loop a completion to run. What is left, or a failure, takes the loop's way.
  asio::error_code error;
  const std::size_t sent = stream_.send(asio::buffer(outbox_), 0, error);
  if (!error) outbox_.erase(0, sent);
  if (outbox_.empty()) return;
  // The bytes travel with the operation, so they outlive a socket closed meanwhile.
  auto chunk = std::make_shared<std::string>(std::move(outbox_));
  outbox_.clear();
  writing_ = true;
  asio::async_write(stream_, asio::buffer(*chunk),
                    [chunk, done = ForConnection(&AsioSocket::OnWriteDone)](
                        const asio::error_code& error, std::size_t) { done(error); });
}

void AsioSocket::OnWriteDone(const asio::error_code& error) {
  writing_ = false;
  if (error) return CloseQuietly();
  if (!outbox_.empty()) WriteOutbox();
}

int AsioSocket::RcvdCount() {
  asio::error_code error;
  std::size_t waiting = inbox_.size();
  if (stream_.is_open()) {
    // Only a full inbox may have left more behind in the system.
    if (inbox_.empty() || inboxFull_) waiting += stream_.available(error);
  } else if (datagram_.is_open()) {
    waiting = datagram_.available(error);
  }
  if (error) return 0;
  return static_cast<int>(std::min<std::size_t>(waiting, INT_MAX));
}

int AsioSocket::Receive(char* buffer, int count) {
  // A Receive of no bytes reads nothing: it must not earn the handler another wake-up.
  if (count <= 0) return 0;
  receiveCalled_ = true;
  const std::size_t wanted = static_cast<std::size_t>(count);
  const std::size_t taken = std::min(wanted, inbox_.size());
  inbox_.copy(buffer, taken);
  inbox_.erase(0, taken);
  if (taken == wanted || (taken > 0 && !inboxFull_)) return static_cast<int>(taken);
  asio::error_code error;
  const std::size_t copied = stream_.read_some(asio::buffer(buffer + taken, wanted - taken), error);
  if (taken > 0) return static_cast<int>(taken + copied);
  if (error && error != asio::error::eof) return -1;
  return static_cast<int>(copied);
}

void AsioSocket::Close() {
  const asio::error_code error = CloseConnection();
  if (error) throw Error(error.message());
}

asio::error_code AsioSocket::CloseConnection() {
  if (IsClosed()) return {};
  // Completions still queued for this connection see the new number and stay silent.
  ++connection_;
  state_ = State::Closed;
  outbox_.clear();
  writing_ = false;
  inbox_.clear();
  inboxFull_ = false;
  asio::error_code error;
  if (stream_.is_open()) {
    asio::error_code ignored;
    // Fails on a connection that was never established; there is nothing to shut down then.
    stream_.shutdown(asio::socket_base::shutdown_send, ignored);
    // Discards unsent bytes and resets the connection instead of lingering in the kernel.
    stream_.set_option(asio::socket_base::linger(true, 0), error);
    asio::error_code closed;
    stream_.close(closed);
    if (!error) error = closed;
  }
  if (datagram_.is_open()) datagram_.close(error);
  // A closed socket has no remote end; the next use names it afresh.
  addr_.clear();
  port_.clear();
  return error;
}

void AsioSocket::DnsLookup(const std::string& host) {
  CancelLookup();
  dnsResult_.clear();
  lookupPending_ = false;
  lookupRun_ = std::make_unique<HostLookup>(*loop_, host, kLookupPatience,
                                            ForLookup(&AsioSocket::OnLookupFinished));
  lookupPending_ = true;
}

void AsioSocket::CancelLookup() {
  ++lookup_;
  lookupRun_.reset();
}

void AsioSocket::OnLookupFinished(std::uint16_t code, std::vector<std::string> addresses) {
  lookupRun_.reset();
  dnsResult_ = std::move(addresses);
  DeliverLookupDone(code);
}

void AsioSocket::DeliverLookupDone(std::uint16_t code) {
  lookupPending_ = false;
  Notify(SocketEvent::DnsLookupDone, OnDnsLookupDone, code);
}

void AsioSocket::Abort() {
  CloseQuietly();
  if (!lookupPending_) return;
  CancelLookup();
  // Reported from the loop, never from inside the handler whose error caused the abort.
  asio::post(*loop_, [done = ForLookup(&AsioSocket::DeliverLookupDone)] {
    done(EventCode(asio::error::operation_aborted));
  });
}

bool AsioSocket::Notify(SocketEvent kind, std::function<void(std::uint16_t)> handler,
                        std::uint16_t code) {
  // The handler may close, reconnect or even destroy its socket; afterwards only this weak
  // reference and the connection number are trusted.
  const std::weak_ptr<int> alive = alive_;
  const std::uint64_t connection = connection_;
  const AsioAlarm::Batch batch;
  DispatchSocketEvent(kind, handler, code, *this);
  return !alive.expired() && connection == connection_;
}

}  // namespace pellmoray
