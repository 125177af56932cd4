#pragma once
// A file that lives in memory only: the fuzz targets hand its /proc path to readers that
// take a path, and rewrite it for every input without touching the disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace pellmoray::fuzz {

class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("pellmoray-fuzz", MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
  }
  ~MemoryFile() { close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

  void Replace(const std::string& bytes) {
    if (ftruncate(fd_, 0) != 0) std::abort();
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n =
          pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
};

}  // namespace pellmoray::fuzz
