#pragma once
// Looking up a host name's IPv4 addresses without holding up the loop. Each system has its
// own way: a short-lived child process on Linux, the system's asynchronous lookup on Windows.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace asio {
class io_context;
}

namespace pellmoray {

/// One lookup in flight. Its outcome comes once, on the loop thread; destroying the lookup
/// cancels it, and its outcome is then never delivered.
class HostLookup {
 public:
  /// 0 and the dotted IPv4 addresses in the name service's order, or a non-zero code and none.
  using Done = std::function<void(std::uint16_t code, std::vector<std::string> addresses)>;

  /// Starts the lookup of host; one still going after patience fails. Throws Error when it
  /// cannot be started.
  HostLookup(asio::io_context& loop, const std::string& host, std::chrono::milliseconds patience,
             Done done);
  ~HostLookup();
  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

 private:
  struct Run;
  std::unique_ptr<Run> run_;
};

}  // namespace pellmoray
