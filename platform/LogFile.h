#pragma once
// The log file and the local clock, as the operating system provides them.
#include <string>

namespace pellmoray {

/// One reading of the local clock.
struct LocalTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

/// The local clock now.
LocalTime LocalClockNow();
/// The date in the short date format of the regional settings; empty where the system has
/// no regional formats of its own.
std::string RegionalDateText(const LocalTime& time);
/// The time in the long time format of the regional settings; empty where the system has
/// no regional formats of its own.
std::string RegionalTimeText(const LocalTime& time);

/// Appends the bytes to the file, creating it when it is missing. The file is opened and
/// closed within the call; while it is open others may read it but not write it. Only a
/// regular file is written, without ever blocking: anything else in its place fails.
/// Returns 0 or the system's error code.
int AppendToFile(const std::string& path, const std::string& bytes);

/// Whether AppendToFile could write the file now, found out without writing or creating
/// anything: 0, or the system's error code that the first append would meet.
int CheckAppendable(const std::string& path);

/// What a system error code of a file operation means for the log's error texts.
enum class FileErrorKind { NotFound, InvalidName, TooManyOpenFiles, AccessDenied, Other };
FileErrorKind KindOfFileError(int code);

}  // namespace pellmoray
