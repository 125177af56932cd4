/*
 * Fixes the exact results of four text helpers: a strict conversion to a 32-bit integer, the
 * writing of an unsigned one, a replacement that repeats on its own result, and upper-casing
 * limited to ASCII. The conversion and the replacement are driven by tables whose rows also supply
 * the test names. GoogleTest requires those names to be unique within a table and made of letters,
 * digits and underscores.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

#include "d6tools/TextRoutines.h"

namespace pellmoray {
namespace {

// Table rows show up in test names and failure messages by their name, not by their bytes.
template <typename Row>
requires requires(const Row& row) {
  // Limits the printer to types with a name member; others keep GoogleTest's own output.
  row.name;
}
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

// One name generator serves both tables, because its call operator is a template over the row
// type.
struct RowName {
  template <typename Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& info) const {
    return info.param.name;
  }
};

struct IntCase {
  const char* name;
  std::string text;
  std::optional<std::int32_t> expected;  // nullopt: the text does not convert
};

class TryTextToIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(TryTextToIntTest, ConvertsOnlyTheAcceptedForms) {
  const IntCase& c = GetParam();
  // No row expects this number, so a conversion that reports success without storing a result
  // fails.
  std::int32_t value = 12345;
  const bool converted = TryTextToInt(c.text, value);
  // ASSERT rather than EXPECT: after a mismatch the code below could dereference an empty
  // optional.
  ASSERT_EQ(converted, c.expected.has_value()) << "'" << c.text << "'";
  if (converted) {
    EXPECT_EQ(value, *c.expected) << "'" << c.text << "'";
  }
}

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Leading blanks may be followed by a decimal number with an optional sign, or by a hex number
// after $, x or 0x without one. Hex digits are taken as a 32-bit pattern, so 0xFFFFFFFF is -1 and
// $80000000 is the smallest value. The limit applies to the value, not the digit count: nine
// digits are fine in $000000001, while 0x100000000 needs a 33rd bit. The last row needs an
// explicit length to carry its zero byte.
INSTANTIATE_TEST_SUITE_P(
    Forms, TryTextToIntTest,
    ::testing::Values(
        IntCase{"Decimal", "10", 10}, IntCase{"LeadingBlanks", "  10", 10},
        IntCase{"Negative", "-5", -5}, IntCase{"PlusSign", "+7", 7}, IntCase{"Zero", "0", 0},
        IntCase{"NegativeZero", "-0", 0}, IntCase{"LeadingZeros", "007", 7},
        IntCase{"DollarHex", "$1E", 30}, IntCase{"XHex", "x1E", 30},
        IntCase{"CapitalXLowerDigit", "X1e", 30}, IntCase{"ZeroXHex", "0x1E", 30},
        IntCase{"ZeroCapitalXHex", "0X1f", 31}, IntCase{"BlankThenDollarHex", " $1F", 31},
        IntCase{"HexWithNineDigits", "$000000001", 1}, IntCase{"Largest", "2147483647", kMax},
        IntCase{"Smallest", "-2147483648", kMin}, IntCase{"HexAllOnesIsMinusOne", "0xFFFFFFFF", -1},
        IntCase{"HexTopBitIsNegative", "$80000000", kMin},
        IntCase{"HexLargest", "0x7FFFFFFF", kMax},
        // rejected
        IntCase{"Empty", "", std::nullopt}, IntCase{"BlanksOnly", "   ", std::nullopt},
        IntCase{"OneAboveLargest", "2147483648", std::nullopt},
        IntCase{"OneBelowSmallest", "-2147483649", std::nullopt},
        IntCase{"TwentyDigits", "99999999999999999999", std::nullopt},
        IntCase{"HexOver32Bits", "0x100000000", std::nullopt},
        IntCase{"SignBeforeHex", "-$10", std::nullopt},
        IntCase{"PlusBeforeHex", "+0x10", std::nullopt},
        IntCase{"TrailingLetter", "10a", std::nullopt}, IntCase{"InnerBlank", "1 0", std::nullopt},
        IntCase{"TrailingBlank", "10 ", std::nullopt}, IntCase{"LeadingTab", "\t10", std::nullopt},
        IntCase{"MinusOnly", "-", std::nullopt}, IntCase{"PlusOnly", "+", std::nullopt},
        IntCase{"DollarOnly", "$", std::nullopt}, IntCase{"ZeroXOnly", "0x", std::nullopt},
        IntCase{"NonHexDigit", "$1G", std::nullopt}, IntCase{"BlankAfterSign", "- 5", std::nullopt},
        IntCase{"Word", "true", std::nullopt},
        IntCase{"ZeroByte", std::string("1\0", 2), std::nullopt}),
    RowName());

TEST(IntToTextTest, WritesUnsignedDecimalDigits) {
  EXPECT_EQ(IntToText(0), "0");
  EXPECT_EQ(IntToText(10), "10");
  // Negative numbers come out as their unsigned 32-bit pattern. Such text does not convert back:
  // TryTextToInt refuses decimals above 2147483647.
  EXPECT_EQ(IntToText(static_cast<std::uint32_t>(-1)), "4294967295");
  EXPECT_EQ(IntToText(static_cast<std::uint32_t>(kMin)), "2147483648");
}

struct ReplaceCase {
  const char* name;
  std::string text, search, replacement, expected;
};

class ReplaceTextTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceTextTest, ReplacesUntilNoneIsLeft) {
  const ReplaceCase& c = GetParam();
  EXPECT_EQ(ReplaceText(c.text, c.search, c.replacement), c.expected);
}

// Each replacement is followed by a new search: "aab" with "ab" to "bbb" becomes "abbb", then
// "bbbbb". The length rule looks only at the text as passed in, since "aabb" shrinks to "ab" on
// the way and still ends empty. In the doubling row the run of b doubles as it moves past each a,
// from 1 to 2, 4 and 8. For a loop without end, "aab" stops after one pass as "abbaa", although
// that still contains "ab".
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceTextTest,
    ::testing::Values(
        ReplaceCase{"DotsRemoved", "3.0.0.176", ".", "", "300176"},
        ReplaceCase{"EmptyText", "", ".", "", ""},
        ReplaceCase{"NothingFound", "abc", "x", "", "abc"},
        ReplaceCase{"EveryOccurrence", "a-b-c", "-", "+", "a+b+c"},
        // the text is searched again from its start, so joins made by a removal go too
        ReplaceCase{"JoinMadeByARemoval", "aabb", "ab", "", ""},
        ReplaceCase{"JoinInsideOtherText", "xaabbx", "ab", "", "xx"},
        // equal search and replacement: unchanged
        ReplaceCase{"SameReplacement", "a.b", ".", ".", "a.b"},
        // a text not longer than the searched text stays unchanged, even when equal
        ReplaceCase{"TextAsLongAsTheSearch", "ab", "ab", "", "ab"},
        ReplaceCase{"TextShorterThanTheSearch", "a", "ab", "", "a"},
        // guards against a search that would never end
        ReplaceCase{"EmptySearch", "abc", "", "x", "abc"},
        ReplaceCase{"ReplacementHoldsTheSearch", "a.b.", ".", "..", "a..b.."},
        // a replacement not shorter than the searched text follows the loop where it ends
        ReplaceCase{"EquallyLongLoopEnds", "aab", "ab", "ba", "baa"},
        ReplaceCase{"GrowingLoopEnds", "aab", "ab", "bbb", "bbbbb"},
        ReplaceCase{"LongLoopEnds", std::string(300, 'a') + "b", "ab", "ba",
                    "b" + std::string(300, 'a')},
        ReplaceCase{"DoublingLoopEnds", "aaab", "ab", "bba", "bbbbbbbbaaa"},
        // one that would never end gets one pass
        ReplaceCase{"GrowingLoopWithoutEnd", "aab", "ab", "bbaa", "abbaa"},
        ReplaceCase{"ShorteningLoopOverALongText", std::string(70000, '.') + "x", ".", "", "x"}),
    RowName());

TEST(UpperCaseAsciiTest, ChangesOnlyTheLettersAToZ) {
  EXPECT_EQ(UpperCaseAscii("Pellmoray-quillet 1.0"), "PELLMORAY-QUILLET 1.0");
  // Bytes above 0x7F stay as they are, so the Windows-1252 umlauts keep their lower case. The
  // literal is split after \xDF because the e would otherwise count as another hex digit.
  EXPECT_EQ(UpperCaseAscii("gr\xF6\xDF"
                           "e \xE4"),
            "GR\xF6\xDF"
            "E \xE4");
}

}  // namespace
}  // namespace pellmoray
