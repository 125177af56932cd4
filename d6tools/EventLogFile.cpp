#include "d6tools/EventLogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/Error.h"

namespace pellmoray {

namespace {

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return std::tm{};
  return local;
}

std::string DateOf(const std::tm& local) {
  char text[64];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900);
  return text;
}

std::string TimeOf(const std::tm& local) {
  char text[64];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

// Returns 0 or the errno of the failed write; a short write is carried on until all is out.
int WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    if (written == 0) return EIO;
    done += static_cast<std::size_t>(written);
  }
  return 0;
}

}  // namespace

std::string DateText() {
  return DateOf(LocalNow());
}

std::string TimeText() {
  return TimeOf(LocalNow());
}

void AppendLogLine(const std::string& logPath, const std::string& text) {
  // One reading of the clock for both stamps, so a line written at midnight cannot carry
  // yesterday's date with today's time.
  const std::tm now = LocalNow();
  const std::string line = DateOf(now) + " " + TimeOf(now) + "  " + text + "\r\n";
  const int fd = open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw Error(FileErrorText(errno));
  const int writeError = WriteAll(fd, line);
  // The file is closed before any error leaves, so the next event can write again.
  const int closeError = close(fd) == 0 ? 0 : errno;
  if (writeError != 0) throw Error(FileErrorText(writeError));
  if (closeError != 0) throw Error(FileErrorText(closeError));
}

std::string FileErrorText(int errorCode) {
  switch (errorCode) {
    case ENOENT:
      return "Datei nicht gefunden";
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
    case ELOOP:
    case EISDIR:
      return "Ung\xFC"
             "ltiger Dateiname";
    case EMFILE:
    case ENFILE:
      return "Zu viele ge\xF6"
             "ffnete Dateien";
    case EACCES:
    case EPERM:
    case EROFS:
      return "Dateizugriff verweigert";
    default: {
      char text[48];
      std::snprintf(text, sizeof text, "E/A-Fehler %d", errorCode);
      return text;
    }
  }
}

}  // namespace pellmoray
