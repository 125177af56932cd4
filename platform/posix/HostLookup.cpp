// Host-name lookups on Linux: a child process does the lookup, so the name service code
// never becomes part of the daemon. The child is this very program, started again with
// kLookupSwitch: it answers before main runs, so nothing of the daemon is made in it. It
// asks the name service for the IPv4 addresses alone and prints them in the order the name
// service gives (a hosts file's order, a name server's order); the address sorting that
// general-purpose lookups apply is left out on purpose.
#include "platform/asio/HostLookup.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/SpawnedLookup.h"

namespace pellmoray {

namespace {

constexpr int kFound = 0;
constexpr int kNothingFound = 2;  // what SpawnedLookup reads as "nothing found"
constexpr int kFailed = 1;

// The command line as the kernel keeps it; empty when it cannot be read.
std::size_t ReadCommandLine(char* buffer, std::size_t size) {
  const int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t used = 0;
  for (ssize_t n; used < size && (n = ::read(fd, buffer + used, size - used)) > 0;)
    used += static_cast<std::size_t>(n);
  ::close(fd);
  return used;
}

void WriteText(const char* text) {
  for (std::size_t left = std::strlen(text); left > 0;) {
    const ssize_t n = ::write(STDOUT_FILENO, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

int PrintAddresses(const char* host) {
  hostent entry{};
  hostent* result = nullptr;
  int error = 0;
  static char work[64 * 1024];
  if (gethostbyname2_r(host, AF_INET, &entry, work, sizeof work, &result, &error) != 0)
    return kFailed;
  if (result == nullptr || result->h_addrtype != AF_INET) return kNothingFound;
  for (char** a = result->h_addr_list; *a != nullptr; ++a) {
    const auto* b = reinterpret_cast<const unsigned char*>(*a);
    char line[20];
    std::snprintf(line, sizeof line, "%u.%u.%u.%u\n", b[0], b[1], b[2], b[3]);
    WriteText(line);
  }
  return kFound;
}

[[gnu::constructor]] void AnswerLookupRequest() {
  char buffer[4096];
  const std::size_t size = ReadCommandLine(buffer, sizeof buffer - 1);
  buffer[size] = '\0';
  // program \0 switch \0 host \0
  const char* program = buffer;
  const char* option = program + std::strlen(program) + 1;
  if (option >= buffer + size || std::strcmp(option, kLookupSwitch) != 0) return;
  const char* host = option + std::strlen(option) + 1;
  if (host >= buffer + size) ::_exit(kFailed);
  ::_exit(PrintAddresses(host));
}

}  // namespace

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
