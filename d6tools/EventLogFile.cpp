#include "d6tools/EventLogFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "platform/Error.h"
#include "platform/posix/WriteAll.h"

namespace pellmoray {

namespace {

std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return std::tm{};
  return local;
}

// Digits by hand: formatted output would be the only use of printf in the daemon, and
// every library routine an idle daemon touches stays resident.
std::string Digits(int value, int width) {
  std::string text(static_cast<std::size_t>(width), '0');
  for (int i = width - 1; i >= 0 && value > 0; --i, value /= 10)
    text[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
  return text;
}

std::string DateOf(const std::tm& local) {
  return Digits(local.tm_mday, 2) + "." + Digits(local.tm_mon + 1, 2) + "." +
         Digits(local.tm_year + 1900, 4);
}

std::string TimeOf(const std::tm& local) {
  return Digits(local.tm_hour, 2) + ":" + Digits(local.tm_min, 2) + ":" + Digits(local.tm_sec, 2);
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
    default:
      return "E/A-Fehler " + std::to_string(errorCode);
  }
}

}  // namespace pellmoray
