#pragma once
// Small stand-ins for the system around the service host.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Components.h"
#include "support/RecordingSystem.h"

namespace pellmoray::test {

/// Plays systemd's end of the readiness protocol: a datagram socket named by NOTIFY_SOCKET.
class NotifyReceiver {
 public:
  /// name: a file path, or "@..." for the abstract namespace.
  explicit NotifyReceiver(const std::string& name) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.data(), name.size());
    if (name[0] == '@') addr.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), length) == 0;
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
  }
  ~NotifyReceiver() {
    ::unsetenv("NOTIFY_SOCKET");
    ::close(fd_);
  }

  bool Bound() const { return bound_; }

  /// Every state line received so far, in order.
  std::vector<std::string> Received() {
    std::vector<std::string> states;
    char buffer[256];
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof(buffer), 0)) >= 0;)
      states.emplace_back(buffer, static_cast<std::size_t>(n));
    return states;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

}  // namespace pellmoray::test
