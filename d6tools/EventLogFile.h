#pragma once
#include <string>

#include "platform/LogFile.h"

namespace pellmoray {

/// The date in the layout dd.mm.yyyy, used where the system has no regional formats.
std::string GermanDateText(const LocalTime& time);
/// The time in the layout hh:mm:ss (24-hour clock), used where the system has none.
std::string GermanTimeText(const LocalTime& time);
/// The date of the log line: the regional short date format, else the German layout.
std::string DateTextOf(const LocalTime& time);
/// The time of the log line: the regional long time format, else the German layout.
std::string TimeTextOf(const LocalTime& time);
/// Today's date as the log line shows it, from the local clock.
std::string DateText();
/// The time now as the log line shows it, from the local clock.
std::string TimeText();
/// Appends "date time  text" and CR LF to the log file, opening and closing it for this one
/// line. Throws Error with the German text for the system's error code.
void AppendLogLine(const std::string& logPath, const std::string& text);
/// The German message for a file error code of the system: "Datei nicht gefunden", ...
std::string FileErrorText(int errorCode);

}  // namespace pellmoray
