/*
 * Checks IniFile on Windows against real files in temporary folders. The parameterized test writes
 * a row's bytes to a file and reads one key back; the others cover paths with nothing to read and
 * the state the reader reports for them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <string>

#include "platform/IniFile.h"
#include "support/IniCase.h"
#include "support/TempDir.h"

namespace pellmoray {
namespace {

using test::IniCase;
using test::kAbsent;

std::string Written(const std::string& path, const std::string& bytes) {
  // Binary mode keeps the line ends exactly as the row gives them. The stream is a temporary, so
  // the file is written and closed before the path is returned and the reader opens it.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

class IniReadTest : public ::testing::TestWithParam<IniCase> {};

TEST_P(IniReadTest, FindsTheValueAsTheSystemReaderDoes) {
  const IniCase& c = GetParam();
  const test::TempDir folder;
  const IniFile ini(Written(folder / "pellmoray.ini", c.file));
  // kAbsent is passed as the default, so a key that is not there can be told from one with an
  // empty value.
  EXPECT_EQ(ini.ReadString(c.section, c.key, kAbsent), c.expected);
}

// 5000 bytes, of which the reader returns the first 2047. The change from v to w stands at the
// cut, so one byte too many would show as a w. The rest must not be taken for a new line either:
// the key after it is still found.
const std::string kLongValue = std::string(2047, 'v') + std::string(2953, 'w');

INSTANTIATE_TEST_SUITE_P(
    SettingsRules, IniReadTest,
    ::testing::Values(
        IniCase{"MixedCaseSection", "[aCCount]\r\nPasswd=geheim\r\n", "ACCOUNT", "Passwd",
                "geheim"},
        IniCase{"LowerCaseKey", "[ACCOUNT]\r\npasswd=geheim\r\n", "ACCOUNT", "Passwd", "geheim"},
        IniCase{"AbsentKey", "[ACCOUNT]\r\nAccount=a\r\n", "ACCOUNT", "Passwd", kAbsent},
        IniCase{"AbsentSection", "[ACCOUNT]\r\nDebug=99\r\n", "DEBUG", "Debug", kAbsent},
        IniCase{"EmptyValueIsNotAbsent", "[ACCOUNT]\r\nMX=\r\n", "ACCOUNT", "MX", ""},
        IniCase{"CrLfWithWindows1252Byte", "[ACCOUNT]\r\nAccount=m\xFCller\r\nMX=a\r\n", "ACCOUNT",
                "Account", "m\xFCller"},
        IniCase{"LineFeedOnly", "[ACCOUNT]\nAccount=a\nMX=b\n", "ACCOUNT", "MX", "b"},
        IniCase{"BlanksAroundNamesAndValue", "[ ACCOUNT ]\r\n \tDomain \t=  a b \t\r\n", "ACCOUNT",
                "Domain", "a b"},
        IniCase{"ValueMayHoldEquals", "[ACCOUNT]\r\nPasswd=a=b\r\n", "ACCOUNT", "Passwd", "a=b"},
        IniCase{"ValueCutTo2047", "[A]\r\nk=" + kLongValue + "\r\n", "A", "k",
                std::string(2047, 'v')},
        IniCase{"LongLineStaysOneLine", "[A]\r\nk=" + kLongValue + "\r\nafter=ok\r\n", "A", "after",
                "ok"}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the system reader differs from the one of the Linux build.
INSTANTIATE_TEST_SUITE_P(
    SystemReaderOnly, IniReadTest,
    ::testing::Values(IniCase{"QuotesAroundValueDropped", "[A]\r\nk=\" a \"\r\n", "A", "k", " a "},
                      IniCase{"KeyAboveFirstSectionInNamelessOne", "k=orphan\r\n[A]\r\n", "", "k",
                              "orphan"},
                      IniCase{"OnlyFirstOfRepeatedSectionsRead",
                              "[A]\r\nx=1\r\n[B]\r\n[A]\r\nk=2\r\n", "A", "k", kAbsent},
                      IniCase{"CommentLineIsAKeyOfItsOwn", "[A]\r\n;k=off\r\n", "A", ";k", "off"}),
    [](const auto& info) { return std::string(info.param.name); });

// The second path names the folder itself, which exists but cannot be read as a settings file; it
// too ends in the default and not in an error.
TEST(IniFileTest, MissingFileOrFolderGivesTheDefault) {
  const test::TempDir folder;
  EXPECT_EQ(IniFile(folder / "pellmoray.ini").ReadString("DEBUG", "Debug", "15"), "15");
  EXPECT_EQ(IniFile(folder.Path()).ReadString("DEBUG", "Debug", "15"), "15");
}

// ReadString answers with the default in all these cases, so State is what tells them apart. A
// missing folder on the way counts as Missing, just like a missing file, while a folder in place
// of the file is a state of its own.
TEST(IniFileTest, ReaderTellsWhyItReadNothing) {
  const test::TempDir folder;
  const std::string plain = Written(folder / "pellmoray.ini", "[CLIENT]\r\n");
  const struct {
    const char* name;
    std::string path;
    SettingsFileState state;
  } cases[] = {
      {"RegularFile", plain, SettingsFileState::Readable},
      {"NoSuchFile", folder / "missing.ini", SettingsFileState::Missing},
      {"NoSuchFolder", folder / "gone\\pellmoray.ini", SettingsFileState::Missing},
      {"Folder", folder.Path(), SettingsFileState::NotARegularFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IniFile(c.path).State(), c.state);
  }
}

}  // namespace
}  // namespace pellmoray
