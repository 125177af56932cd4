/*
 * Checks the log writer on real files: the exact bytes of an appended line, the error text for
 * places that cannot take one, and that failed calls give back their descriptors. Tests call
 * AppendLogLine in a temporary folder and read the bytes back, or go through FailureOf, which
 * turns the thrown Error into text to compare. The descriptor count and the file-size limit belong
 * to the whole process, so the tests using them compare or restore them around the call.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "d6tools/EventLogFile.h"
#include "platform/Error.h"
#include "platform/LogFile.h"
#include "posix/TempFolder.h"

namespace pellmoray {
namespace {

// Checks only the shape, not the ranges: 99.99.0000 would match too. DateText and TimeText are
// held to real ranges in the last test.
const std::regex kStamp(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d  )");
constexpr std::size_t kStampLength = 21;  // "dd.mm.yyyy hh:mm:ss  "

// The file must hold exactly these lines, each a stamp and the text byte for byte.
void ExpectLines(const std::string& file, const std::vector<std::string>& texts) {
  std::size_t at = 0;
  for (const std::string& text : texts) {
    // Ends only this helper, not the calling test. It also keeps substr from starting past the end
    // of the file, which would throw.
    ASSERT_GE(file.size(), at + kStampLength) << "missing line for " << text;
    EXPECT_TRUE(std::regex_match(file.substr(at, kStampLength), kStamp)) << file.substr(at);
    EXPECT_EQ(file.substr(at + kStampLength, text.size() + 2), text + "\r\n");
    // For "erste" the position moves on by 21 + 5 + 2 = 28 bytes.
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
  // Must be an ASSERT: on a file shorter than 8 bytes the substr(8) below would throw.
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

// A call that succeeds yields a marker text, so a missing failure shows up as a readable mismatch.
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
  // The parent folder is missing here; in the next check a plain file stands where a folder is
  // needed.
  EXPECT_EQ(FailureOf(folder.File("missing-dir/PellmorayD.log")), "Datei nicht gefunden");
  EXPECT_EQ(FailureOf(regularFile + "/PellmorayD.log"),
            "Ung\xFC"
            "ltiger Dateiname");
  EXPECT_EQ(FailureOf(folder.File("")),
            "Ung\xFC"
            "ltiger Dateiname");  // a folder
}

std::size_t OpenFileCount() {
  // The iterator holds a descriptor of its own and counts it too. That is the same in each call,
  // so only differences between two counts mean anything.
  const std::filesystem::directory_iterator fds("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(fds), end(fds)));
}

// Only a regular file takes the log: a FIFO (with or without a reader), a device or a
// socket fails at once with the invalid-name text, blocks nothing and keeps no descriptor.
TEST(EventLogFileTest, PlacesThatAreNoRegularFileFailAtOnce) {
  test::TempFolder folder;
  const std::string invalidName =
      "Ung\xFC"
      "ltiger Dateiname";
  const std::string fifo = folder.File("fifo.log");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string device = folder.File("device.log");
  std::filesystem::create_symlink("/dev/null", device);
  const std::string socketPath = folder.File("socket.log");
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copies at most one byte less than the array holds; the zeroed struct supplies the terminator.
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  // Binding creates the socket's entry in the folder; nothing needs to listen on it.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  // Taken after the listener is open, so that descriptor is in both counts.
  const std::size_t before = OpenFileCount();
  EXPECT_EQ(FailureOf(fifo), invalidName) << "FIFO without a reader";
  EXPECT_EQ(FailureOf(device), invalidName) << "device";
  EXPECT_EQ(FailureOf(socketPath), invalidName) << "socket";
  EXPECT_EQ(CheckAppendable(fifo), EINVAL);
  EXPECT_EQ(CheckAppendable(device), EINVAL);
  // A non-blocking open for reading succeeds at once without a writer. With a reader present, a
  // writer's non-blocking open no longer fails by itself, so the refusal has to come from the file
  // type.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(FailureOf(fifo), invalidName) << "FIFO with a reader";
  char byte;
  EXPECT_EQ(read(reader, &byte, 1), 0) << "a line reached the FIFO";
  close(reader);
  EXPECT_EQ(OpenFileCount(), before);
  close(listener);
}

// A write that fails half way (here: the file-size limit) reports the system's error and
// leaves no descriptor open.
TEST(EventLogFileTest, FailedWriteClosesTheFile) {
  test::TempFolder folder;
  const std::string log = folder.Write("PellmorayD.log", std::string(64, 'x'));
  // By default this signal ends the process; ignored, it lets the write fail with EFBIG instead.
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit small = previous;
  // The file already holds 64 bytes, so an append starts beyond the limit of 32. Only the soft
  // limit changes, which may be raised again afterwards.
  small.rlim_cur = 32;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::size_t before = OpenFileCount();
  // Results are kept and checked only after the limit is restored, so that a failing check can
  // write its report.
  const std::string failure = FailureOf(log);
  const std::size_t after = OpenFileCount();
  setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(failure, "E/A-Fehler " + std::to_string(EFBIG));
  EXPECT_EQ(after, before);
}

TEST(EventLogFileTest, FileErrorTexts) {
  const std::string invalidName =
      "Ung\xFC"
      "ltiger Dateiname";
  // The literal is split because the f that follows would be read as part of the hex escape.
  const std::string tooMany =
      "Zu viele ge\xF6"
      "ffnete Dateien";
  // Codes without a text of their own, even an impossible one such as -1, come out as the general
  // text with their number.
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
  // The seconds may pass 59 because C library times allow for a leap second.
  EXPECT_TRUE(std::regex_match(TimeText(), std::regex(R"(([01]\d|2[0-3]):[0-5]\d:[0-6]\d)")))
      << TimeText();
}

}  // namespace
}  // namespace pellmoray
