#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "d6tools/EventLogFile.h"
#include "platform/Error.h"
#include "posix/TempFolder.h"

namespace pellmoray {
namespace {

const std::regex kStamp(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d  )");
constexpr std::size_t kStampLength = 21;  // "dd.mm.yyyy hh:mm:ss  "

// The file must hold exactly these lines, each a stamp and the text byte for byte.
void ExpectLines(const std::string& file, const std::vector<std::string>& texts) {
  std::size_t at = 0;
  for (const std::string& text : texts) {
    ASSERT_GE(file.size(), at + kStampLength) << "missing line for " << text;
    EXPECT_TRUE(std::regex_match(file.substr(at, kStampLength), kStamp)) << file.substr(at);
    EXPECT_EQ(file.substr(at + kStampLength, text.size() + 2), text + "\r\n");
    at += kStampLength + text.size() + 2;
  }
  EXPECT_EQ(file.size(), at) << "unexpected bytes after the last line";
}

TEST(EventLogFileTest, LineIsStampTwoBlanksTextCrLf) {
  test::TempFolder folder;
  AppendLogLine(folder.File("PellmorayD.log"), "Pellmoray-Quillet 3.0 gestartet.");
  const std::string file = folder.Read("PellmorayD.log");
  const std::regex line(
      R"(^\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d  Pellmoray-Quillet 3\.0 gestartet\.\r\n$)");
  EXPECT_TRUE(std::regex_match(file, line)) << file;
}

TEST(EventLogFileTest, LinesAreAppendedToWhatIsThere) {
  test::TempFolder folder;
  const std::string path = folder.Write("PellmorayD.log", "vorher\r\n");
  AppendLogLine(path, "erste");
  AppendLogLine(path, "");
  AppendLogLine(path, "HeartBeat ist nicht verf\xFCgbar!");
  const std::string file = folder.Read("PellmorayD.log");
  ASSERT_EQ(file.substr(0, 8), "vorher\r\n");
  ExpectLines(file.substr(8), {"erste", "", "HeartBeat ist nicht verf\xFCgbar!"});
}

TEST(EventLogFileTest, DeletedLogIsCreatedAgainByTheNextLine) {
  test::TempFolder folder;
  AppendLogLine(folder.File("PellmorayD.log"), "alt");
  std::filesystem::remove(folder.File("PellmorayD.log"));
  AppendLogLine(folder.File("PellmorayD.log"), "neu");
  ExpectLines(folder.Read("PellmorayD.log"), {"neu"});
}

std::string FailureOf(const std::string& path) {
  try {
    AppendLogLine(path, "Pellmoray-Quillet 3.0 gestartet.");
  } catch (const Error& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(EventLogFileTest, UnwritablePlacesFailWithTheGermanText) {
  test::TempFolder folder;
  const std::string regularFile = folder.Write("plain", "x");
  EXPECT_EQ(FailureOf(folder.File("missing-dir/PellmorayD.log")), "Datei nicht gefunden");
  EXPECT_EQ(FailureOf(regularFile + "/PellmorayD.log"),
            "Ung\xFC"
            "ltiger Dateiname");
  EXPECT_EQ(FailureOf(folder.File("")),
            "Ung\xFC"
            "ltiger Dateiname");  // a folder
}

std::size_t OpenFileCount() {
  const std::filesystem::directory_iterator fds("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}

TEST(EventLogFileTest, FailedWriteClosesTheFile) {
  const std::size_t before = OpenFileCount();
  EXPECT_EQ(FailureOf("/dev/full"), "E/A-Fehler " + std::to_string(ENOSPC));
  EXPECT_EQ(OpenFileCount(), before);
}

TEST(EventLogFileTest, FileErrorTexts) {
  const std::string invalidName =
      "Ung\xFC"
      "ltiger Dateiname";
  const std::string tooMany =
      "Zu viele ge\xF6"
      "ffnete Dateien";
  const std::pair<int, std::string> cases[] = {
      {ENOENT, "Datei nicht gefunden"},
      {ENOTDIR, invalidName},
      {ENAMETOOLONG, invalidName},
      {EINVAL, invalidName},
      {ELOOP, invalidName},
      {EISDIR, invalidName},
      {EMFILE, tooMany},
      {ENFILE, tooMany},
      {EACCES, "Dateizugriff verweigert"},
      {EPERM, "Dateizugriff verweigert"},
      {EROFS, "Dateizugriff verweigert"},
      {EIO, "E/A-Fehler " + std::to_string(EIO)},
      {ENOSPC, "E/A-Fehler " + std::to_string(ENOSPC)},
      {-1, "E/A-Fehler -1"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(FileErrorText(code), text) << code;
}

TEST(EventLogFileTest, DateAndTimeInTheGermanLayout) {
  EXPECT_TRUE(
      std::regex_match(DateText(), std::regex(R"((0[1-9]|[12]\d|3[01])\.(0[1-9]|1[0-2])\.\d{4})")))
      << DateText();
  EXPECT_TRUE(std::regex_match(TimeText(), std::regex(R"(([01]\d|2[0-3]):[0-5]\d:[0-6]\d)")))
      << TimeText();
}

}  // namespace
}  // namespace pellmoray
