#pragma once
#include <unistd.h>

#include <cerrno>
#include <string>

namespace pellmoray {

/// Writes every byte, carrying on after short writes and interruptions. Returns 0, or the
/// errno of the write that failed (EIO for a write that took nothing).
inline int WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return EIO;
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace pellmoray
