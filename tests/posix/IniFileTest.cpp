/*
 * Checks the settings reader on real files: how sections, keys and values are matched, which
 * limits cut a value, a line or the whole file, and what a path without a readable file gives. A
 * test prepares a path in a temporary folder, builds an IniFile on it and asks for values, while
 * State and Cut tell how the reading went. The content is taken in when the object is built, so
 * later edits show only in a new one.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "platform/IniFile.h"
#include "posix/TempFolder.h"
#include "support/IniCase.h"

namespace pellmoray {
namespace {

using test::IniCase;
using test::kAbsent;

class IniReadTest : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniReadTest, FindsTheValueAsTheDaemonExpects) {
  const IniCase& c = GetParam();
  test::TempFolder folder;
  const IniFile ini(folder.Write("pellmoray.ini", c.file));
  // The marker is passed as the default, so an absent key can be told from one with an empty
  // value.
  EXPECT_EQ(ini.ReadString(c.section, c.key, kAbsent), c.expected);
}

// With "k=" in front of these 4998 bytes the line is 5000 bytes long, well past the value limit
// but below the line limit.
const std::string kLongValue = [] {
  std::string value;
  // "k=" inside the value would turn into keys of their own if the line were cut into pieces.
  while (value.size() < 4998) value += "0123456789k=";
  // The loop ends at 417 pieces of 12 bytes, 5004 in all, so the last 6 are dropped.
  return value.substr(0, 4998);
}();

// The name of a case becomes part of the test's name, so it has to be unique and made of letters,
// digits or underscores. In the case with 3000 bytes the value is 2047 times v and then 953 times
// w: a single w in the result would show a cut that comes too late.
INSTANTIATE_TEST_SUITE_P(
    Cases, IniReadTest,
    ::testing::Values(
        IniCase{"MixedCaseSection", "[aCCount]\nPasswd=geheim\n", "ACCOUNT", "Passwd", "geheim"},
        IniCase{"LowerCaseKey", "[ACCOUNT]\npasswd=geheim\n", "ACCOUNT", "Passwd", "geheim"},
        IniCase{"CrLfWithWindows1252Byte", "[ACCOUNT]\r\nAccount=m\xFCller\r\nMX=a\r\n", "ACCOUNT",
                "Account", "m\xFCller"},
        IniCase{"BlanksAroundNamesAndValue", "  [ ACCOUNT ] \n \tDomain \t=  a b \t\n", "ACCOUNT",
                "Domain", "a b"},
        IniCase{"EmptyValueIsNotAbsent", "[ACCOUNT]\nMX=\n", "ACCOUNT", "MX", ""},
        IniCase{"ValueMayHoldEquals", "[ACCOUNT]\nPasswd=a=b\n", "ACCOUNT", "Passwd", "a=b"},
        IniCase{"NoLineEndAtTheEnd", "[ACCOUNT]\nPasswd=x", "ACCOUNT", "Passwd", "x"},
        IniCase{"FirstOccurrenceWins", "[A]\nk=first\nk=second\n", "A", "k", "first"},
        IniCase{"FirstWinsOverRepeatedSection", "[A]\nk=first\n[B]\n[A]\nk=second\n", "A", "k",
                "first"},
        IniCase{"CommentLines", "[A]\n;k=semicolon\n  # k=hash\nk=real\n", "A", "k", "real"},
        IniCase{"CommentedOutKey", "[A]\n;k=semicolon\n", "A", "k", kAbsent},
        IniCase{"KeyBeforeAnySection", "k=orphan\n[A]\n", "", "k", kAbsent},
        IniCase{"KeyOfAnotherSection", "[A]\nk=v\n", "B", "k", kAbsent},
        IniCase{"LineWithoutEquals", "[A]\nk\n", "A", "k", kAbsent},
        IniCase{"ValueOf3000CutTo2047", "[A]\nk=" + std::string(2047, 'v') + std::string(953, 'w'),
                "A", "k", std::string(2047, 'v')},
        IniCase{"LongLineReadUpToTheCut", "[A]\nk=" + kLongValue + "\n", "A", "k",
                kLongValue.substr(0, 2047)},
        IniCase{"LongLineStaysOneLine", "[A]\nk=" + kLongValue + "\nafter=ok\n", "A", "after",
                "ok"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IniFileTest, MissingFileGivesTheDefaults) {
  test::TempFolder folder;
  const IniFile ini(folder.File("pellmoray.ini"));
  EXPECT_EQ(ini.ReadString("ACCOUNT", "Debug", "15"), "15");
}

TEST(IniFileTest, UnreadableFileGivesTheDefaults) {
  test::TempFolder folder;
  const IniFile ini(folder.File(""));  // a folder, not a file
  EXPECT_EQ(ini.ReadString("ACCOUNT", "Debug", "15"), "15");
}

TEST(IniFileTest, FifoDeviceOrFolderReadsAsMissingWithoutBlocking) {
  test::TempFolder folder;
  const std::string fifo = folder.File("pellmoray.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO without a writer would block a plain open or read for good.
  for (const std::string& path : {fifo, std::string("/dev/zero"), folder.File("")}) {
    SCOPED_TRACE(path);
    // The device has no end: a reader that went on until the end of /dev/zero would not return.
    EXPECT_EQ(IniFile(path).ReadString("DEBUG", "Debug", "15"), "15");
  }
}

TEST(IniFileTest, ReaderTellsWhyItReadNothing) {
  test::TempFolder folder;
  const std::string fifo = folder.File("fifo.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string plain = folder.Write("pellmoray.ini", "[CLIENT]\n");
  // A link to itself: the open fails for another reason than a missing file.
  const std::string loop = folder.File("loop.ini");
  ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
  // Missing also covers a missing folder and a plain file in the folder's place. Unreadable
  // remains for an open that fails otherwise, and an empty file counts as Readable.
  const struct {
    const char* name;
    std::string path;
    SettingsFileState state;
  } cases[] = {
      {"RegularFile", plain, SettingsFileState::Readable},
      {"EmptyFile", folder.Write("empty.ini", ""), SettingsFileState::Readable},
      {"NoSuchFile", folder.File("missing.ini"), SettingsFileState::Missing},
      {"NoSuchFolder", folder.File("gone/pellmoray.ini"), SettingsFileState::Missing},
      {"FileInPlaceOfTheFolder", plain + "/pellmoray.ini", SettingsFileState::Missing},
      {"Folder", folder.File(""), SettingsFileState::NotARegularFile},
      {"FifoWithoutWriter", fifo, SettingsFileState::NotARegularFile},
      {"Device", "/dev/zero", SettingsFileState::NotARegularFile},
      {"SymlinkLoop", loop, SettingsFileState::Unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IniFile(c.path).State(), c.state);
  }
}

// A line keeps its first 8192 bytes: a name long enough to push the value past the 2047-byte
// value cut shows where the line was cut.
TEST(IniFileTest, LineKeepsExactlyItsFirst8192Bytes) {
  test::TempFolder folder;
  // 8189 + 1 for the equals sign + 2 for the value = 8192, so the line just fits. One more byte in
  // the name makes 8193 and costs the value its last letter.
  const std::string name8189(8189, 'n');
  const std::string name8190(8190, 'm');
  const IniFile ini(folder.Write("pellmoray.ini",
                                 "[A]\n" + name8189 + "=ab\n" + name8190 + "=ab\n" + "after=ok\n"));
  EXPECT_EQ(ini.ReadString("A", name8189, ""), "ab");
  EXPECT_EQ(ini.ReadString("A", name8190, ""), "a");
  EXPECT_EQ(ini.ReadString("A", "after", ""), "ok");
  // A shortened line does not count as a cut file; the lines after it are still read.
  EXPECT_FALSE(ini.Cut());
}

std::string KeyFlood(int keys) {
  std::string text = "[A]\n";
  // Keys are numbered from 0, so 1024 of them end with k1023.
  for (int i = 0; i < keys; ++i) text += "k" + std::to_string(i) + "=x\n";
  return text;
}

// The reader takes 1024 keys and stops there; a file that goes on is marked as cut.
TEST(IniFileTest, ReadingStopsAfterExactly1024Keys) {
  test::TempFolder folder;
  // Reaching the limit exactly is not a cut, as nothing is left unread.
  const IniFile exact(folder.Write("exact.ini", KeyFlood(1024)));
  EXPECT_EQ(exact.ReadString("A", "k1023", ""), "x");
  EXPECT_FALSE(exact.Cut());
  const IniFile flood(folder.Write("flood.ini", KeyFlood(1025)));
  EXPECT_EQ(flood.ReadString("A", "k1023", ""), "x");
  EXPECT_EQ(flood.ReadString("A", "k1024", "<absent>"), "<absent>");
  EXPECT_TRUE(flood.Cut());
}

// Reading stops after the first MiB, so a huge file in the settings' place costs no more
// than that: here 8 GiB of zero bytes that take no disk.
TEST(IniFileTest, ReadingStopsAfterTheFirstMiB) {
  test::TempFolder folder;
  std::string text = "[A]\nfirst=1\n";
  while (text.size() < (1 << 20) - 12) text += "; filler line\n";
  // Leaves 7 bytes up to the full MiB, and the text ends inside a comment line whether this pads
  // or shortens it.
  text.resize((1 << 20) - 7, ';');
  // The added line break and "last=2" are exactly 7 bytes, so the file is 1048576 bytes long and
  // is read whole.
  const IniFile fits(folder.Write("fits.ini", text + "\nlast=2"));
  EXPECT_EQ(fits.ReadString("A", "last", ""), "2");
  EXPECT_FALSE(fits.Cut());
  // Two bytes too many: the MiB ends after "late=2". The key must then be absent, because a line
  // broken by the limit would otherwise give the wrong value 2 instead of 22.
  const IniFile beyond(folder.Write("beyond.ini", text + "\nlate=22\n"));
  EXPECT_EQ(beyond.ReadString("A", "first", ""), "1");
  EXPECT_EQ(beyond.ReadString("A", "late", "<absent>"), "<absent>");
  EXPECT_TRUE(beyond.Cut());

  const std::string sparse = folder.Write("sparse.ini", "[A]\nfirst=1\n");
  // Here truncate lengthens the file. The off_t matters, since shifting a plain int 8 by 30 bits
  // would overflow.
  ASSERT_EQ(::truncate(sparse.c_str(), off_t{8} << 30), 0);
  const IniFile huge(sparse);
  EXPECT_EQ(huge.ReadString("A", "first", ""), "1");
  EXPECT_TRUE(huge.Cut());
}

TEST(IniFileTest, EditedFileIsSeenByTheNextReader) {
  test::TempFolder folder;
  const std::string path = folder.Write("pellmoray.ini", "[ACCOUNT]\nHeartBeat=1\n");
  const IniFile before(path);
  // Overwrites the file while the first reader still exists; that reader must go on answering from
  // what it took in before.
  folder.Write("pellmoray.ini", "[ACCOUNT]\n");
  EXPECT_EQ(before.ReadString("ACCOUNT", "HeartBeat", "0"), "1");
  EXPECT_EQ(IniFile(path).ReadString("ACCOUNT", "HeartBeat", "0"), "0");
}

}  // namespace
}  // namespace pellmoray
