#pragma once
// Name lookups run by a child process: the name service code and its caches then never
// become part of the daemon, which stays small and single-threaded while it waits.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PrivateSwitches.h"

namespace asio {
class io_context;
}

namespace pellmoray {

/// The lookup child's command line for an IPv4 lookup of host: this program itself.
std::vector<std::string> HostLookupCommand(const std::string& host);

/// The distinct dotted IPv4 addresses that start the complete lines of the lookup program's
/// output, in the order given there.
std::vector<std::string> DottedAddressesOf(std::string_view output);

/// One run of a lookup program on the loop: its output is read while the loop waits, and its
/// outcome comes once through done. Destroying the run ends the program at once; done is
/// then never called.
class SpawnedLookup {
 public:
  /// 0 and the addresses found, or a non-zero code and no address.
  using Done = std::function<void(std::uint16_t code, std::vector<std::string> addresses)>;

  /// Starts command[0] (a full path) with the environment of the daemon. A run still going
  /// after patience is ended and fails. Throws Error when the program cannot be started.
  SpawnedLookup(asio::io_context& loop, const std::vector<std::string>& command,
                std::chrono::milliseconds patience, Done done);
  ~SpawnedLookup();
  SpawnedLookup(const SpawnedLookup&) = delete;
  SpawnedLookup& operator=(const SpawnedLookup&) = delete;

 private:
  class Run;
  std::shared_ptr<Run> run_;
};

}  // namespace pellmoray
