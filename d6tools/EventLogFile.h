#pragma once
#include <string>

namespace pellmoray {

/// Today's date in the German layout dd.mm.yyyy, from the local clock.
std::string DateText();
/// The time now in the German layout hh:mm:ss (24-hour clock), from the local clock.
std::string TimeText();
/// Appends "date time  text" and CR LF to the log file, opening and closing it for this one
/// line. Throws Error with the German text for the system's error code.
void AppendLogLine(const std::string& logPath, const std::string& text);
/// The German message for a file error code (errno): "Datei nicht gefunden", ...
std::string FileErrorText(int errorCode);

}  // namespace pellmoray
