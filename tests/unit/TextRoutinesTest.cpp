#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "d6tools/TextRoutines.h"

namespace pellmoray {
namespace {

struct IntCase {
  std::string text;
  std::optional<std::int32_t> expected;  // nullopt: the text does not convert
};

class TryTextToIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(TryTextToIntTest, ConvertsOnlyTheAcceptedForms) {
  const IntCase& c = GetParam();
  std::int32_t value = 12345;
  const bool converted = TryTextToInt(c.text, value);
  ASSERT_EQ(converted, c.expected.has_value()) << "'" << c.text << "'";
  if (converted) {
    EXPECT_EQ(value, *c.expected) << "'" << c.text << "'";
  }
}

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Forms, TryTextToIntTest,
    ::testing::Values(
        IntCase{"10", 10}, IntCase{"  10", 10}, IntCase{"-5", -5}, IntCase{"+7", 7},
        IntCase{"0", 0}, IntCase{"-0", 0}, IntCase{"007", 7}, IntCase{"$1E", 30},
        IntCase{"x1E", 30}, IntCase{"X1e", 30}, IntCase{"0x1E", 30}, IntCase{"0X1f", 31},
        IntCase{" $1F", 31}, IntCase{"$000000001", 1}, IntCase{"2147483647", kMax},
        IntCase{"-2147483648", kMin}, IntCase{"0xFFFFFFFF", -1}, IntCase{"$80000000", kMin},
        IntCase{"0x7FFFFFFF", kMax},
        // rejected
        IntCase{"", std::nullopt}, IntCase{"   ", std::nullopt},
        IntCase{"2147483648", std::nullopt}, IntCase{"-2147483649", std::nullopt},
        IntCase{"99999999999999999999", std::nullopt}, IntCase{"0x100000000", std::nullopt},
        IntCase{"-$10", std::nullopt}, IntCase{"+0x10", std::nullopt}, IntCase{"10a", std::nullopt},
        IntCase{"1 0", std::nullopt}, IntCase{"10 ", std::nullopt}, IntCase{"\t10", std::nullopt},
        IntCase{"-", std::nullopt}, IntCase{"+", std::nullopt}, IntCase{"$", std::nullopt},
        IntCase{"0x", std::nullopt}, IntCase{"$1G", std::nullopt}, IntCase{"- 5", std::nullopt},
        IntCase{"true", std::nullopt}, IntCase{std::string("1\0", 2), std::nullopt}));

TEST(IntToTextTest, WritesUnsignedDecimalDigits) {
  EXPECT_EQ(IntToText(0), "0");
  EXPECT_EQ(IntToText(10), "10");
  EXPECT_EQ(IntToText(static_cast<std::uint32_t>(-1)), "4294967295");
  EXPECT_EQ(IntToText(static_cast<std::uint32_t>(kMin)), "2147483648");
}

struct ReplaceCase {
  std::string text, search, replacement, expected;
};

class ReplaceTextTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceTextTest, ReplacesUntilNoneIsLeft) {
  const ReplaceCase& c = GetParam();
  EXPECT_EQ(ReplaceText(c.text, c.search, c.replacement), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceTextTest,
    ::testing::Values(
        ReplaceCase{"3.0.0.176", ".", "", "300176"}, ReplaceCase{"", ".", "", ""},
        ReplaceCase{"abc", "x", "", "abc"}, ReplaceCase{"a-b-c", "-", "+", "a+b+c"},
        // the text is searched again from its start, so joins made by a removal go too
        ReplaceCase{"aabb", "ab", "", ""}, ReplaceCase{"xaabbx", "ab", "", "xx"},
        // equal search and replacement: unchanged
        ReplaceCase{"a.b", ".", ".", "a.b"},
        // a text not longer than the searched text stays unchanged, even when equal
        ReplaceCase{"ab", "ab", "", "ab"}, ReplaceCase{"a", "ab", "", "a"},
        // guards against a search that would never end
        ReplaceCase{"abc", "", "x", "abc"}, ReplaceCase{"a.b.", ".", "..", "a..b.."}));

TEST(UpperCaseAsciiTest, ChangesOnlyTheLettersAToZ) {
  EXPECT_EQ(UpperCaseAscii("Pellmoray-quillet 1.0"), "PELLMORAY-QUILLET 1.0");
  EXPECT_EQ(UpperCaseAscii("gr\xF6\xDF"
                           "e \xE4"),
            "GR\xF6\xDF"
            "E \xE4");
}

}  // namespace
}  // namespace pellmoray
