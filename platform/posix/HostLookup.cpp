// Host-name lookups on Linux: the lookup program runs as a child process, so the name
// service code never becomes part of the daemon.
#include "platform/asio/HostLookup.h"

#include "platform/posix/SpawnedLookup.h"

namespace pellmoray {

struct HostLookup::Run {
  Run(asio::io_context& loop, const std::string& host, std::chrono::milliseconds patience,
      Done done)
      : spawned(loop, HostLookupCommand(host), patience, std::move(done)) {}
  SpawnedLookup spawned;
};

HostLookup::HostLookup(asio::io_context& loop, const std::string& host,
                       std::chrono::milliseconds patience, Done done)
    : run_(std::make_unique<Run>(loop, host, patience, std::move(done))) {}

HostLookup::~HostLookup() = default;

}  // namespace pellmoray
