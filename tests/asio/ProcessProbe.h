#pragma once
// What this test process holds besides its own memory: child processes, threads, descriptors.
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pellmoray::test {

/// Children of this process that have not been reaped, running or ended.
inline std::vector<std::string> OwnChildren() {
  std::vector<std::string> children;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream list(task.path() / "children");
    for (std::string pid; list >> pid;) children.push_back(pid);
  }
  return children;
}

/// True when this process has no child at all, so none can be left to reap either.
inline bool NoChildLeft() {
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

inline int ThreadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string key; status >> key;) {
    if (key == "Threads:") {
      int count = 0;
      status >> count;
      return count;
    }
  }
  return -1;
}

inline long OpenDescriptorCount() {
  using std::filesystem::directory_iterator;
  return std::distance(directory_iterator("/proc/self/fd"), directory_iterator());
}

}  // namespace pellmoray::test
