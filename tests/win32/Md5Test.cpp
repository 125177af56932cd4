/*
 * Checks that Md5Hex turns a byte string of any tested length, including none, into the expected
 * 32 lower-case hex digits.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/System.h"

namespace pellmoray {
namespace {

// The input is a std::string because its length counts: a plain character pointer would end at the
// first zero byte.
struct Md5Case {
  const char* name;
  std::string bytes;
  const char* digest;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Md5Case& c, std::ostream* os) {
  *os << c.name;
}

class Md5HexTest : public ::testing::TestWithParam<Md5Case> {};

TEST_P(Md5HexTest, GivesTheDigestInLowerCaseHex) {
  EXPECT_EQ(Md5Hex(GetParam().bytes), GetParam().digest);
}

// The eighty digits do not fit into one 64-byte MD5 block, so the digest must carry its state from
// one block to the next. The last case passes the length 3 explicitly, because its first byte is
// zero and would otherwise end the text at once.
INSTANTIATE_TEST_SUITE_P(
    Vectors, Md5HexTest,
    ::testing::Values(Md5Case{"Empty", "", "d41d8cd98f00b204e9800998ecf8427e"},
                      Md5Case{"Abc", "abc", "900150983cd24fb0d6963f7d28e17f72"},
                      Md5Case{"MessageDigest", "message digest",
                              "f96b697d7cb7938d525a2f31aaf161d0"},
                      Md5Case{"EightyDigits",
                              "1234567890123456789012345678901234567890"
                              "1234567890123456789012345678901234567890",
                              "57edf4a22be3c955ac49da2e2107b67a"},
                      // Passwords are Windows-1252 bytes: 0xFC is the letter u with diaeresis.
                      Md5Case{"Windows1252Byte",
                              "Ung\xFC"
                              "ltiger Dateiname",
                              "0eeb7be43abf1ced227e6be528b7c97b"},
                      Md5Case{"ZeroAndHighBytes", std::string("\x00\xFF\x80", 3),
                              "4fd64cb80c3f86e1e9d0f559af8b370f"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellmoray
