// The log file and the clock of its line stamp, as Windows provides them.

#include "platform/LogFile.h"

#include <windows.h>

#include <vector>

namespace pellmoray {

namespace {

// The formatting functions read the weekday from the SYSTEMTIME; a round trip through a file
// time fills it in, for regional formats that show it.
SYSTEMTIME ToSystemTime(const LocalTime& time) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(time.year);
  st.wMonth = static_cast<WORD>(time.month);
  st.wDay = static_cast<WORD>(time.day);
  st.wHour = static_cast<WORD>(time.hour);
  st.wMinute = static_cast<WORD>(time.minute);
  st.wSecond = static_cast<WORD>(time.second);
  FILETIME asFileTime;
  SYSTEMTIME completed;
  if (SystemTimeToFileTime(&st, &asFileTime) && FileTimeToSystemTime(&asFileTime, &completed))
    return completed;
  return st;
}

// Both formatting functions tell the size they need when given none.
template <typename Format>
std::string Formatted(Format format) {
  const int size = format(nullptr, 0);
  if (size <= 0) return {};
  std::vector<char> text(static_cast<std::size_t>(size));
  const int length = format(text.data(), size);
  if (length <= 0) return {};
  return std::string(text.data(), static_cast<std::size_t>(length - 1));  // without the zero
}

}  // namespace

LocalTime LocalClockNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

std::string RegionalDateText(const LocalTime& time) {
  const SYSTEMTIME st = ToSystemTime(time);
  return Formatted([&st](char* text, int size) {
    return GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, text, size);
  });
}

std::string RegionalTimeText(const LocalTime& time) {
  const SYSTEMTIME st = ToSystemTime(time);
  // No flags: the long time format, with seconds.
  return Formatted([&st](char* text, int size) {
    return GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, text, size);
  });
}

int AppendToFile(const std::string& path, const std::string& bytes) {
  // Append-only access puts every write at the end; read sharing lets others look on while
  // a second writer is refused.
  const HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
  DWORD error = 0;
  DWORD written = 0;
  if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
    error = GetLastError();
  // Closed also after a failed write, so the next line can open the file again.
  if (!CloseHandle(file) && error == 0) error = GetLastError();
  return static_cast<int>(error);
}

int CheckAppendable(const std::string& path) {
  const HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return 0;
  }
  const DWORD error = GetLastError();
  if (error != ERROR_FILE_NOT_FOUND) return static_cast<int>(error);
  // A missing log is made by the first event; its folder must exist for that.
  const std::string::size_type slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return 0;
  const DWORD attributes = GetFileAttributesA(path.substr(0, slash).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return 0;
  return ERROR_PATH_NOT_FOUND;
}

FileErrorKind KindOfFileError(int code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      return FileErrorKind::NotFound;
    case ERROR_PATH_NOT_FOUND:
      return FileErrorKind::InvalidName;
    case ERROR_TOO_MANY_OPEN_FILES:
      return FileErrorKind::TooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
      return FileErrorKind::AccessDenied;
    default:
      return FileErrorKind::Other;
  }
}

}  // namespace pellmoray
