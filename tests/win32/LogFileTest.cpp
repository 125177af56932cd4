/*
 * Checks the log file helpers against the real system: date and time text in the user's regional
 * formats, the local clock, appending to a file, and sorting Windows error codes into kinds. The
 * stamp tests change the user's settings while they run; the file tests work in temporary folders
 * and compare raw bytes. AppendToFile is expected to return 0 on success and otherwise a Windows
 * error code, which KindOfFileError sorts.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "platform/LogFile.h"
#include "support/TempDir.h"

namespace pellmoray {
namespace {

// Sets the user's short date and long time formats for one test and puts the previous ones
// back afterwards.
class RegionalFormats {
 public:
  // The initialisers read the current formats before the body overwrites them; afterwards there
  // would be nothing left to put back.
  RegionalFormats(const char* shortDate, const char* timeFormat)
      : shortDate_(Current(LOCALE_SSHORTDATE)), timeFormat_(Current(LOCALE_STIMEFORMAT)) {
    SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, shortDate);
    SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, timeFormat);
  }
  // SetLocaleInfoA changes the setting of the user's account, not only of this process, so the
  // formats must be written back. A failed EXPECT does not leave the test early and still gets
  // here.
  ~RegionalFormats() {
    SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SSHORTDATE, shortDate_.c_str());
    SetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STIMEFORMAT, timeFormat_.c_str());
  }
  RegionalFormats(const RegionalFormats&) = delete;
  RegionalFormats& operator=(const RegionalFormats&) = delete;

 private:
  static std::string Current(LCTYPE item) {
    char text[128] = {};
    GetLocaleInfoA(LOCALE_USER_DEFAULT, item, text, sizeof text);
    return text;
  }
  std::string shortDate_;
  std::string timeFormat_;
};

// The temporary stream is destroyed at the end of its statement, so the file is flushed and closed
// before the path is returned. The sharing test relies on that, as a stream left open would hold
// the file.
std::string Written(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Binary mode keeps \r\n as two bytes, so a changed line end shows up in the comparison.
std::string BytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct StampCase {
  const char* name;
  const char* shortDate;
  const char* timeFormat;
  LocalTime time;
  const char* date;
  const char* clock;
};

void PrintTo(const StampCase& c, std::ostream* os) {
  *os << c.name;
}

class RegionalStampTest : public ::testing::TestWithParam<StampCase> {};

TEST_P(RegionalStampTest, FollowsTheUsersFormats) {
  const StampCase& c = GetParam();
  const RegionalFormats formats(c.shortDate, c.timeFormat);
  EXPECT_EQ(RegionalDateText(c.time), c.date);
  EXPECT_EQ(RegionalTimeText(c.time), c.clock);
}

// The second time shows the padding: 17:03:09 on 5 January becomes 1/5/2026 and 5:03:09 PM (17 -
// 12 = 5) in the first formats, but 05.01.2026 and 17:03:09 in the German ones.
INSTANTIATE_TEST_SUITE_P(Formats, RegionalStampTest,
                         ::testing::Values(StampCase{"UnitedStates",
                                                     "M/d/yyyy",
                                                     "h:mm:ss tt",
                                                     {2026, 12, 16, 5, 13, 43},
                                                     "12/16/2026",
                                                     "5:13:43 AM"},
                                           StampCase{"UnitedStatesAfternoon",
                                                     "M/d/yyyy",
                                                     "h:mm:ss tt",
                                                     {2026, 1, 5, 17, 3, 9},
                                                     "1/5/2026",
                                                     "5:03:09 PM"},
                                           StampCase{"German",
                                                     "dd.MM.yyyy",
                                                     "HH:mm:ss",
                                                     {2026, 12, 16, 5, 13, 43},
                                                     "16.12.2026",
                                                     "05:13:43"},
                                           StampCase{"GermanLeadingZeros",
                                                     "dd.MM.yyyy",
                                                     "HH:mm:ss",
                                                     {2026, 1, 5, 17, 3, 9},
                                                     "05.01.2026",
                                                     "17:03:09"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LocalClockTest, ReadsAPlausibleDate) {
  const LocalTime now = LocalClockNow();
  EXPECT_GE(now.year, 2024);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12 && now.day >= 1 && now.day <= 31);
}

TEST(AppendToFileTest, CreatesTheFileThenAppendsBytesUnchanged) {
  const test::TempDir folder;
  const std::string path = folder / "PellmorayD.log";
  ASSERT_EQ(AppendToFile(path, "erste\r\n"), 0);
  // The byte 0xFC must arrive as one byte, not re-encoded, and the lone \n must not grow into
  // \r\n.
  ASSERT_EQ(AppendToFile(path, "verf\xFCgbar\r\nnur LF\n"), 0);
  EXPECT_EQ(BytesOf(path), "erste\r\nverf\xFCgbar\r\nnur LF\n");
}

TEST(AppendToFileTest, AppendsToWhatIsThere) {
  const test::TempDir folder;
  const std::string path = Written(folder / "PellmorayD.log", "vorher\r\n");
  ASSERT_EQ(AppendToFile(path, "neu\r\n"), 0);
  EXPECT_EQ(BytesOf(path), "vorher\r\nneu\r\n");
}

// Shares both reading and writing, so this handle's own share mode never stands in the way; a
// refusal comes from the sharing that AppendToFile asks for. The file must already exist, and the
// caller closes the handle.
HANDLE OpenFor(const std::string& path, DWORD access) {
  return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(AppendToFileTest, ReadersMayLookOnButAnotherWriterBlocks) {
  const test::TempDir folder;
  const std::string path = Written(folder / "PellmorayD.log", "");
  const HANDLE reader = OpenFor(path, GENERIC_READ);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(AppendToFile(path, "gelesen\r\n"), 0);
  CloseHandle(reader);
  const HANDLE writer = OpenFor(path, GENERIC_WRITE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // The open handle has write access, which AppendToFile must not agree to share. Nothing of this
  // text may reach the file, as the final comparison shows.
  EXPECT_EQ(AppendToFile(path, "blockiert\r\n"), ERROR_SHARING_VIOLATION);
  CloseHandle(writer);
  EXPECT_EQ(AppendToFile(path, "wieder frei\r\n"), 0);
  EXPECT_EQ(BytesOf(path), "gelesen\r\nwieder frei\r\n");
}

// The path is made by a function because the temporary folder exists only once the test runs. The
// lambdas capture nothing, so they convert to a plain function pointer.
struct PlaceCase {
  const char* name;
  std::string (*place)(const test::TempDir&);
  int code;
  FileErrorKind kind;
};

void PrintTo(const PlaceCase& c, std::ostream* os) {
  *os << c.name;
}

class UnwritablePlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(UnwritablePlaceTest, FailsWithTheCodeOfItsKind) {
  const PlaceCase& c = GetParam();
  const test::TempDir folder;
  const int code = AppendToFile(c.place(folder), "x\r\n");
  EXPECT_EQ(code, c.code);
  EXPECT_EQ(KindOfFileError(code), c.kind);
}

// A missing file in an existing folder would simply be created, so the file-not-found code needs a
// device name that does not exist. A missing folder, or a file used as one, gives the path code,
// which sorts as InvalidName. ERROR_INVALID_NAME itself, from the wildcard, sorts as Other.
INSTANTIATE_TEST_SUITE_P(
    Places, UnwritablePlaceTest,
    ::testing::Values(
        PlaceCase{"DeviceThatDoesNotExist",
                  [](const test::TempDir&) { return std::string("\\\\.\\PellmorayNoDevice"); },
                  ERROR_FILE_NOT_FOUND, FileErrorKind::NotFound},
        PlaceCase{"FolderThatDoesNotExist",
                  [](const test::TempDir& f) { return f / "fehlt\\PellmorayD.log"; },
                  ERROR_PATH_NOT_FOUND, FileErrorKind::InvalidName},
        PlaceCase{"FileTakenForAFolder",
                  [](const test::TempDir& f) { return Written(f / "plain", "x") + "\\x.log"; },
                  ERROR_PATH_NOT_FOUND, FileErrorKind::InvalidName},
        PlaceCase{"FolderTakenForAFile", [](const test::TempDir& f) { return f.Path(); },
                  ERROR_ACCESS_DENIED, FileErrorKind::AccessDenied},
        PlaceCase{"WildcardInName", [](const test::TempDir& f) { return f / "a?.log"; },
                  ERROR_INVALID_NAME, FileErrorKind::Other}),
    [](const auto& info) { return std::string(info.param.name); });

// Codes 2 to 5 each have a kind of their own; others, such as the sharing violation (32), fall
// under Other.
TEST(KindOfFileErrorTest, SortsTheSystemCodes) {
  EXPECT_EQ(KindOfFileError(2), FileErrorKind::NotFound);
  EXPECT_EQ(KindOfFileError(3), FileErrorKind::InvalidName);
  EXPECT_EQ(KindOfFileError(4), FileErrorKind::TooManyOpenFiles);
  EXPECT_EQ(KindOfFileError(5), FileErrorKind::AccessDenied);
  EXPECT_EQ(KindOfFileError(32), FileErrorKind::Other);
  EXPECT_EQ(KindOfFileError(112), FileErrorKind::Other);
}

}  // namespace
}  // namespace pellmoray
