#pragma once
#include <asio/ip/udp.hpp>
#include <cstdint>
#include <string>

#include "platform/Components.h"
#include "platform/asio/AsioLoop.h"

namespace pellmoray {

/// Log datagrams to one fixed address and port, sent synchronously from the loop thread.
class AsioBroadcaster : public IUdpBroadcaster {
 public:
  AsioBroadcaster(SharedLoop loop, std::string addr, std::uint16_t port);

  void SetBroadcast(bool on) override;
  void Send(const std::string& bytes) override;

 private:
  void OpenSocket();
  void ApplyBroadcast();
  asio::ip::udp::endpoint Destination() const;

  SharedLoop loop_;
  asio::ip::udp::socket socket_;
  std::string addr_;
  std::uint16_t port_;
  bool broadcast_ = false;
};

}  // namespace pellmoray
