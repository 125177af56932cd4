/*
 * Checks the conversion of Windows-1252 text to UTF-8 with a table of byte strings and their
 * expected bytes, run by one parameterized test.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/Windows1252.h"

namespace pellmoray {
namespace {

struct CodePageCase {
  const char* name;
  // A std::string, not a char pointer, so that a row can hold a zero byte.
  std::string cp1252;
  std::string utf8;
};

// A row shows up in failure messages by its name, not by its bytes.
void PrintTo(const CodePageCase& row, std::ostream* out) {
  *out << row.name;
}

class Utf8FromWindows1252Test : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(Utf8FromWindows1252Test, Converts) {
  EXPECT_EQ(Utf8FromWindows1252(GetParam().cp1252), GetParam().utf8);
}

// Bytes from A0 up keep their number as code point, so FC becomes C3 BC. Those from 80 to 9F need
// a table: 80 is the euro sign, E2 82 AC. The five unassigned bytes each become the replacement
// character, EF BF BD.
INSTANTIATE_TEST_SUITE_P(
    Texts, Utf8FromWindows1252Test,
    ::testing::Values(CodePageCase{"Ascii", "Service fehlgeschlagen bei start:x\r\n",
                                   "Service fehlgeschlagen bei start:x\r\n"},
                      CodePageCase{
                          "Umlauts", "Ung\xFCltiger Dateiname, Gro\xDF, \xC4\xD6\xDC",
                          "Ung\xC3\xBCltiger Dateiname, Gro\xC3\x9F, \xC3\x84\xC3\x96\xC3\x9C"},
                      CodePageCase{"EuroAndQuotes", "\x80 \x84x\x93 \x96",
                                   "\xE2\x82\xAC \xE2\x80\x9Ex\xE2\x80\x9C \xE2\x80\x93"},
                      CodePageCase{"Unassigned", std::string("\x81\x8D\x8F\x90\x9D"),
                                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                      CodePageCase{"HighEdges", "\x9F\xA0\xFF", "\xC5\xB8\xC2\xA0\xC3\xBF"},
                      CodePageCase{"ZeroByte", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellmoray
