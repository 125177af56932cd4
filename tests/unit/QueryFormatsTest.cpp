#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "protocol/QueryFormats.h"

namespace pellmoray {
namespace {

TEST(QueryRequestTest, IsTheCodeOnOneLine) {
  const std::string request = BuildQueryRequest("ABCDEF123D");
  EXPECT_EQ(request, "AuthCode=ABCDEF123D\r\n");
  EXPECT_EQ(request.size(), 21u);
}

struct ReplyCase {
  std::string reply;
  std::optional<std::string> address;
};

class QueryReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(QueryReplyTest, DropsTheLastByteAndChecksTheLength) {
  const ReplyCase& c = GetParam();
  EXPECT_EQ(AcceptQueryReply(c.reply), c.address) << "'" << c.reply << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, QueryReplyTest,
    ::testing::Values(ReplyCase{"192.0.2.7\n", "192.0.2.7"},
                      ReplyCase{"192.0.2.7\r\n", "192.0.2.7\r"}, ReplyCase{"192.0.2.7", "192.0.2."},
                      ReplyCase{"1.2.3.4", std::nullopt}, ReplyCase{"1.2.3.4\n", "1.2.3.4"},
                      ReplyCase{"255.255.255.255\n\n", "255.255.255.255\n"},
                      ReplyCase{"255.255.255.255xy\n", std::nullopt},
                      ReplyCase{"no addr\n", "no addr"}, ReplyCase{"", std::nullopt},
                      ReplyCase{"\n", std::nullopt}));

}  // namespace
}  // namespace pellmoray
