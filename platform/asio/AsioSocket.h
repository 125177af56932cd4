#pragma once
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Components.h"
#include "platform/ErrorRouting.h"
#include "platform/asio/AsioLoop.h"
#include "platform/asio/HostLookup.h"

namespace pellmoray {

/// TCP client, UDP sender and IPv4 name lookup on the loop. A connection and a lookup of the
/// same socket run side by side without touching each other.
class AsioSocket : public IAsyncSocket {
 public:
  explicit AsioSocket(SharedLoop loop);
  ~AsioSocket() override;

  bool IsClosed() const override { return state_ == State::Closed; }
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

 private:
  /// Failed: the attempt ended without a connection, but its handler has not finished yet.
  enum class State { Closed, Connecting, Connected, Failed, Datagram };

  void ChangeSetting(std::string& setting, const std::string& value, const char* name);
  asio::ip::address_v4 RemoteAddress() const;
  std::uint16_t RemotePort() const;
  void OpenDatagram(const asio::ip::udp::endpoint& remote);
  void StartStreamConnect(const asio::ip::tcp::endpoint& remote);
  void OnConnectEnded(const asio::error_code& waitError);
  void OnConnectAttemptEnded(const asio::error_code& error);
  void WaitForData();
  void OnRead(const asio::error_code& error, std::string_view bytes);
  void DeliverWaitingData();
  void DeliverPeerClosed(const asio::error_code& error);
  void SendDatagram(const std::string& bytes);
  void WriteOutbox();
  void OnWriteDone(const asio::error_code& error);
  asio::error_code CloseConnection();
  void CloseQuietly() { CloseConnection(); }
  void OnLookupFinished(std::uint16_t code, std::vector<std::string> addresses);
  void CancelLookup();
  void DeliverLookupDone(std::uint16_t code);
  bool Notify(SocketEvent kind, std::function<void(std::uint16_t)> handler, std::uint16_t code);

  /// Wraps a member as a completion handler that is dropped once this socket is gone or
  /// the connection it was started for has ended.
  template <class... Args>
  auto ForConnection(void (AsioSocket::*step)(Args...)) {
    return
        [this, alive = std::weak_ptr<int>(alive_), connection = connection_, step](auto&&... args) {
          if (alive.expired() || connection != connection_) return;
          (this->*step)(std::forward<decltype(args)>(args)...);
        };
  }

  /// Wraps a member as a completion handler that is dropped once this socket is gone or a
  /// newer lookup has replaced the one it was started for.
  template <class... Args>
  auto ForLookup(void (AsioSocket::*step)(Args...)) {
    return [this, alive = std::weak_ptr<int>(alive_), lookup = lookup_, step](auto&&... args) {
      if (alive.expired() || lookup != lookup_) return;
      (this->*step)(std::forward<decltype(args)>(args)...);
    };
  }

  SharedLoop loop_;
  asio::ip::tcp::socket stream_;
  asio::ip::udp::socket datagram_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  std::string proto_ = "tcp";
  std::string addr_;
  std::string port_;
  State state_ = State::Closed;
  std::uint64_t connection_ = 0;
  asio::ip::udp::endpoint datagramTarget_;
  std::string outbox_;
  bool writing_ = false;
  bool receiveCalled_ = false;
  /// Bytes read at the last readiness that no Receive has taken yet; full when the read
  /// filled its whole chunk, so more may wait in the system.
  static constexpr std::size_t kInboxChunk = 2048;
  std::string inbox_;
  bool inboxFull_ = false;

  std::uint64_t lookup_ = 0;
  bool lookupPending_ = false;
  std::unique_ptr<HostLookup> lookupRun_;
  std::vector<std::string> dnsResult_;
};

}  // namespace pellmoray
