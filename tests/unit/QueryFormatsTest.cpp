/*
 * Fixes both directions of the query exchange: the request line built from a code, and the test a
 * reply must pass to count as an address. The reply is judged by length alone, after its last byte
 * is dropped whatever that byte is.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "protocol/QueryFormats.h"

namespace pellmoray {
namespace {

TEST(QueryRequestTest, IsTheCodeOnOneLine) {
  const std::string request = BuildQueryRequest("ABCDEF123D");
  EXPECT_EQ(request, "AuthCode=ABCDEF123D\r\n");
  // 9 bytes for the key and equals sign, 10 for the code, 2 for CR LF.
  EXPECT_EQ(request.size(), 21u);
}

// Table rows show up in test names and failure messages by their name, not by their bytes.
template <typename Row>
requires requires(const Row& row) {
  // Without this constraint the template would also take over the printing of types in this
  // namespace that have no label.
  row.label;
}
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.label;
}

struct ReplyCase {
  const char* label;
  std::string reply;
  // nullopt means the reply is refused.
  std::optional<std::string> address;
};

class QueryReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(QueryReplyTest, DropsTheLastByteAndChecksTheLength) {
  const ReplyCase& c = GetParam();
  EXPECT_EQ(AcceptQueryReply(c.reply), c.address) << "'" << c.reply << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, QueryReplyTest,
    ::testing::Values(ReplyCase{"AddressAndLineFeed", "192.0.2.7\n", "192.0.2.7"},
                      ReplyCase{"CrLfKeepsTheCr", "192.0.2.7\r\n", "192.0.2.7\r"},
                      ReplyCase{"WithoutLineEndLosesALastDigit", "192.0.2.7", "192.0.2."},
                      ReplyCase{"SixBytesAreTooFew", "1.2.3.4", std::nullopt},
                      ReplyCase{"SevenBytesAndLineEnd", "1.2.3.4\n", "1.2.3.4"},
                      ReplyCase{"SixteenBytesAndLineEnd", "255.255.255.255\n\n",
                                "255.255.255.255\n"},
                      ReplyCase{"SeventeenBytesAreTooMany", "255.255.255.255xy\n", std::nullopt},
                      ReplyCase{"ContentNotExamined", "no addr\n", "no addr"},
                      ReplyCase{"Empty", "", std::nullopt},
                      ReplyCase{"LineEndOnly", "\n", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace pellmoray
