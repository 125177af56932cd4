// Inputs the fuzz targets (fuzz/) found to break a rule, kept as cases of their own.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "d6tools/TextRoutines.h"

namespace pellmoray {
namespace {

struct ReplaceFinding {
  const char* name;
  std::string text, search, replacement, expected;
};

void PrintTo(const ReplaceFinding& c, std::ostream* out) {
  *out << c.name;
}

class ReplaceTextFindingTest : public ::testing::TestWithParam<ReplaceFinding> {};

// Searched again from the start, "ab" to "bbaa" made "aab" grow without end; such a loop
// gets one pass instead, while one that ends keeps its result.
TEST_P(ReplaceTextFindingTest, EndsWhenTheReplacementBringsTheSearchBackAtItsSeam) {
  const ReplaceFinding& c = GetParam();
  EXPECT_EQ(ReplaceText(c.text, c.search, c.replacement), c.expected);
}

INSTANTIATE_TEST_SUITE_P(, ReplaceTextFindingTest,
                         ::testing::Values(ReplaceFinding{"Growing", "aab", "ab", "bbaa", "abbaa"},
                                           ReplaceFinding{"EquallyLong", "aab", "ab", "ba", "baa"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellmoray
