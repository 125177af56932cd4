#pragma once
// Fixtures of the Asio component tests: a platform with a recording event log, and plain
// POSIX peers on loopback that the components talk to.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/asio/AsioPlatform.h"
#include "support/RecordingSystem.h"

namespace pellmoray::test {

/// Every wait of these tests is bounded by this, so a fault ends a test instead of hanging it.
constexpr unsigned kPatienceMs = 3000;

/// A file descriptor that closes itself.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

inline sockaddr_in LoopbackAddress(const char* dotted, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, dotted, &address.sin_addr);
  return address;
}

/// Binds a fresh socket of the given type to an ephemeral port of the dotted address.
inline Descriptor BoundSocket(int type, const char* dotted) {
  Descriptor socket(::socket(AF_INET, type, 0));
  const sockaddr_in address = LoopbackAddress(dotted, 0);
  ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return socket;
}

inline std::uint16_t LocalPort(const Descriptor& socket) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

inline bool WaitReadable(const Descriptor& socket, int timeoutMs = kPatienceMs) {
  pollfd entry{socket.get(), POLLIN, 0};
  return ::poll(&entry, 1, timeoutMs) == 1;
}

/// A port on 127.0.0.1 where nobody listens: connecting to it is refused.
inline std::string RefusingPort() {
  return std::to_string(LocalPort(BoundSocket(SOCK_STREAM, "127.0.0.1")));
}

/// The server end of one accepted loopback connection.
class PeerConnection {
 public:
  explicit PeerConnection(Descriptor socket) : socket_(std::move(socket)) {}
  bool Valid() const { return socket_.get() >= 0; }
  void Send(const std::string& bytes) {
    ::send(socket_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  /// Result of one receive after the socket became readable: the bytes, or "" at the end.
  std::string ReceiveSome() {
    if (!WaitReadable(socket_)) return "<nothing within patience>";
    char buffer[256];
    const ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, 0);
    return n < 0 ? "<errno " + std::to_string(errno) + ">" : std::string(buffer, n);
  }
  /// 0 when a send of one byte is accepted, else the errno of its failure.
  int TrySend() { return ::send(socket_.get(), "x", 1, MSG_NOSIGNAL) == 1 ? 0 : errno; }
  void Close() { socket_.reset(); }

 private:
  Descriptor socket_;
};

/// A TCP listener on an ephemeral port of 127.0.0.1.
class LoopbackListener {
 public:
  LoopbackListener() : socket_(BoundSocket(SOCK_STREAM, "127.0.0.1")) {
    ::listen(socket_.get(), 4);
  }
  std::string Port() const { return std::to_string(LocalPort(socket_)); }
  /// The next connection; the kernel completes the handshake without us, so this may come
  /// after the client has seen its connection established.
  PeerConnection Accept() {
    if (!WaitReadable(socket_)) return PeerConnection(Descriptor());
    return PeerConnection(Descriptor(::accept(socket_.get(), nullptr, nullptr)));
  }

 private:
  Descriptor socket_;
};

/// A UDP receiver on an ephemeral port of the given local address.
class DatagramReceiver {
 public:
  explicit DatagramReceiver(const char* dotted) : socket_(BoundSocket(SOCK_DGRAM, dotted)) {}
  std::uint16_t Port() const { return LocalPort(socket_); }
  /// The next datagram, or nothing when none came within patience.
  std::optional<std::string> Next() {
    if (!WaitReadable(socket_)) return std::nullopt;
    std::string buffer(70000, '\0');
    const ssize_t n = ::recv(socket_.get(), buffer.data(), buffer.size(), 0);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }

 private:
  Descriptor socket_;
};

}  // namespace pellmoray::test
