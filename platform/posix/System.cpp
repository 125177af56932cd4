#include "platform/System.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <vector>

#include "BuildConfig.h"
#include "platform/Windows1252.h"

namespace pellmoray {

namespace {

// Linux caps link targets at PATH_MAX; the cap keeps a broken /proc from growing the buffer
// without end.
constexpr std::size_t kFirstPathBuffer = 256;
constexpr std::size_t kLargestPathBuffer = 64 * 1024;

// A package upgrade replaces the executable under a running daemon; the kernel then marks
// the old file as deleted, but the settings and the log still belong beside the new one.
std::string WithoutDeletedMark(const std::string& path) {
  const std::string mark = " (deleted)";
  if (path.size() > mark.size() &&
      path.compare(path.size() - mark.size(), mark.size(), mark) == 0 &&
      access(path.c_str(), F_OK) != 0)
    return path.substr(0, path.size() - mark.size());
  return path;
}

}  // namespace

std::string ExecutablePath() {
  for (std::size_t size = kFirstPathBuffer; size <= kLargestPathBuffer; size *= 2) {
    std::vector<char> buffer(size);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    // A result that fills the buffer may have been cut; only a shorter one is whole.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return WithoutDeletedMark(std::string(buffer.data(), static_cast<std::size_t>(length)));
    }
  }
  return {};
}

std::string TerminalText(const std::string& text) {
  return Utf8FromWindows1252(text);
}

char PathSeparator() {
  return '/';
}

std::string SystemPlatformName() {
  utsname names{};
  if (uname(&names) != 0) return {};
  return names.sysname;
}

// Linux executables carry no version resource, so the values are those of this build.
std::string ReadVersionValue(const std::string& name) {
  static const std::map<std::string, std::string> kValues = {
      {"ProductName", build::kProductName},
      {"ProductVersion", build::kProductVersion},
      {"FileVersion", build::kFileVersion},
      {"InternalName", build::kInternalName},
  };
  const auto found = kValues.find(name);
  return found == kValues.end() ? std::string() : found->second;
}

// The standard streams of a Linux program are there whoever starts it.
void ConnectStandardOutput() {}

void WriteStandardOutput(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void WriteStandardError(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace pellmoray
