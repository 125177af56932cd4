#include "d6tools/EventLogFile.h"

#include <string>

#include "platform/Error.h"
#include "platform/LogFile.h"

namespace pellmoray {

namespace {

// Digits by hand: formatted output would be the only use of printf in the daemon, and
// every library routine an idle daemon touches stays resident.
std::string Digits(int value, int width) {
  std::string text(static_cast<std::size_t>(width), '0');
  for (int i = width - 1; i >= 0 && value > 0; --i, value /= 10)
    text[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
  return text;
}

}  // namespace

std::string GermanDateText(const LocalTime& time) {
  return Digits(time.day, 2) + "." + Digits(time.month, 2) + "." + Digits(time.year, 4);
}

std::string GermanTimeText(const LocalTime& time) {
  return Digits(time.hour, 2) + ":" + Digits(time.minute, 2) + ":" + Digits(time.second, 2);
}

std::string DateTextOf(const LocalTime& time) {
  std::string text = RegionalDateText(time);
  return text.empty() ? GermanDateText(time) : text;
}

std::string TimeTextOf(const LocalTime& time) {
  std::string text = RegionalTimeText(time);
  return text.empty() ? GermanTimeText(time) : text;
}

std::string DateText() {
  return DateTextOf(LocalClockNow());
}

std::string TimeText() {
  return TimeTextOf(LocalClockNow());
}

void AppendLogLine(const std::string& logPath, const std::string& text) {
  // One reading of the clock for both stamps, so a line written at midnight cannot carry
  // yesterday's date with today's time.
  const LocalTime now = LocalClockNow();
  const std::string line = DateTextOf(now) + " " + TimeTextOf(now) + "  " + text + "\r\n";
  const int error = AppendToFile(logPath, line);
  if (error == 0) return;
  // A missing folder, a bad place or missing rights stay until someone mends them; a full
  // disk or a failing device may pass.
  switch (KindOfFileError(error)) {
    case FileErrorKind::NotFound:
    case FileErrorKind::InvalidName:
    case FileErrorKind::AccessDenied:
      throw InstallationError(FileErrorText(error));
    case FileErrorKind::TooManyOpenFiles:
    case FileErrorKind::Other:
      break;
  }
  throw Error(FileErrorText(error));
}

std::string FileErrorText(int errorCode) {
  switch (KindOfFileError(errorCode)) {
    case FileErrorKind::NotFound:
      return "Datei nicht gefunden";
    case FileErrorKind::InvalidName:
      return "Ung\xFC"
             "ltiger Dateiname";
    case FileErrorKind::TooManyOpenFiles:
      return "Zu viele ge\xF6"
             "ffnete Dateien";
    case FileErrorKind::AccessDenied:
      return "Dateizugriff verweigert";
    case FileErrorKind::Other:
      break;
  }
  return "E/A-Fehler " + std::to_string(errorCode);
}

}  // namespace pellmoray
