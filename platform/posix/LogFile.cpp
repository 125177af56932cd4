// The log file and the local clock on Linux.
#include "platform/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/posix/WriteAll.h"

namespace pellmoray {

LocalTime LocalClockNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return LocalTime{};
  return LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
}

// Linux keeps no regional date and time formats of the daemon's own; the log keeps its
// German layout.
std::string RegionalDateText(const LocalTime&) {
  return {};
}

std::string RegionalTimeText(const LocalTime&) {
  return {};
}

namespace {

// The log's place is outside input: a FIFO, device or socket there could block the loop or
// swallow the lines, so only a regular file is written. Opening without blocking keeps a
// FIFO from holding the open itself (one without a reader answers ENXIO at once).
int OpenRegularForAppend(const std::string& path, int create, int& error) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | create, 0644);
  if (fd < 0) {
    error = errno == ENXIO ? EINVAL : errno;
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    error = EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace

int AppendToFile(const std::string& path, const std::string& bytes) {
  int openError = 0;
  const int fd = OpenRegularForAppend(path, O_CREAT, openError);
  if (fd < 0) return openError;
  const int writeError = WriteAll(fd, bytes);
  // Closed before any error is reported, so the next event can write again.
  const int closeError = close(fd) == 0 ? 0 : errno;
  return writeError != 0 ? writeError : closeError;
}

int CheckAppendable(const std::string& path) {
  int openError = 0;
  const int fd = OpenRegularForAppend(path, 0, openError);
  if (fd >= 0) {
    close(fd);
    return 0;
  }
  if (openError != ENOENT) return openError;
  // A missing log is made by the first event: its folder must take a new file.
  const std::string::size_type slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  return access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

FileErrorKind KindOfFileError(int code) {
  switch (code) {
    case ENOENT:
      return FileErrorKind::NotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
    case ELOOP:
    case EISDIR:
      return FileErrorKind::InvalidName;
    case EMFILE:
    case ENFILE:
      return FileErrorKind::TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
      return FileErrorKind::AccessDenied;
    default:
      return FileErrorKind::Other;
  }
}

}  // namespace pellmoray
