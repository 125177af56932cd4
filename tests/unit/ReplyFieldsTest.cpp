/*
 * Follows a server reply from raw bytes to a number. ReplyText turns a buffer and a byte count
 * into a string, ResponseField cuts the value of one named field out of it, and FieldToInt
 * converts that value. Each step is tested alone, and one FieldToInt case runs the last two
 * together.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/Error.h"
#include "protocol/ReplyFields.h"

namespace pellmoray {
namespace {

// Table rows show up in test names and failure messages by their name, not by their bytes.
template <typename Row>
requires requires(const Row& row) {
  row.label;
}
void PrintTo(const Row& row, std::ostream* out) {
  *out << row.label;
}

struct FieldCase {
  const char* label;
  std::string reply, name, expected;
};

class ResponseFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ResponseFieldTest, ExtractsTheValue) {
  const FieldCase& c = GetParam();
  EXPECT_EQ(ResponseField(c.name, c.reply), c.expected) << c.name << " in '" << c.reply << "'";
}

const std::string kHeartBeatReply = "SI:10 MI:5 HI:30 HB:abcdefghij0123456789 IP:192.0.2.7\r\n";
// No blank stands between these two fields, only CR LF, which does not separate them.
const std::string kLineReply = "SI:10\r\nMI:5\r\n";

// The value starts after the first "name:" found anywhere, even inside a longer name, and runs up
// to the next colon. It is then cut at the last blank before that colon, and trailing blanks go:
// "Wartung um 12:00" gives "Wartung um". With no blank to cut at, a single character is left, so
// "12:30" gives "1". If no colon follows, the value is the rest of the reply without its trailing
// white space.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, ResponseFieldTest,
    ::testing::Values(
        FieldCase{"CodeFirst", "C1:0 IP:192.0.2.7 SI:10", "C1", "0"},
        FieldCase{"AddressInTheMiddle", "C1:0 IP:192.0.2.7 SI:10", "IP", "192.0.2.7"},
        FieldCase{"LastField", "C1:0 IP:192.0.2.7 SI:10", "SI", "10"},
        FieldCase{"AbsentField", "C1:0 IP:192.0.2.7 SI:10", "MI", ""},
        FieldCase{"HeartBeatToken", kHeartBeatReply, "HB", "abcdefghij0123456789"},
        FieldCase{"AddressBeforeTheLineEnd", kHeartBeatReply, "IP", "192.0.2.7"},
        FieldCase{"MessageUpToTheNextField", "M1:Hallo Welt IP:192.0.2.7", "M1", "Hallo Welt"},
        FieldCase{"MessageCutAtAColon", "C1:12 M1:Wartung um 12:00 Uhr", "M1", "Wartung um"},
        FieldCase{"TimeCutAtItsColon", "DT:12:30 SI:10", "DT", "1"},
        FieldCase{"CommaEndsNothing", "SI:10,MI:5", "SI", "1"},
        FieldCase{"LineEndsEndNothing", kLineReply, "SI", "1"},
        FieldCase{"FieldOnTheSecondLine", kLineReply, "MI", "5"},
        FieldCase{"EmptyValue", "C1: IP:192.0.2.7", "C1", ""},
        FieldCase{"ValueIsAColon", "HB::x SI:5", "HB", ":"},
        FieldCase{"LeadingBlanksKept", "SI:  10  MI:5", "SI", "  10"},
        FieldCase{"NameInsideAnotherName", "MI:5 SI:10 HIP:1 IP:192.0.2.7", "IP", "1"},
        FieldCase{"NameAtTheStartOfAnother", "MI:5 SI:10 HIP:1 IP:192.0.2.7", "HI", ""},
        FieldCase{"NameInsideAWord", "XC1:7 SI:3", "C1", "7"},
        FieldCase{"EmptyReply", "", "SI", ""},
        // edge cases
        FieldCase{"FieldNameAsAValue", "HB:SI:5 SI:10", "SI", "5"},
        FieldCase{"FirstOfTwo", "SI:10 SI:20", "SI", "10"},
        FieldCase{"NothingAfterTheColon", "SI:", "SI", ""},
        FieldCase{"OnlyWhiteSpaceAfterTheColon", "SI: \t\r\n", "SI", ""},
        FieldCase{"OneLetterNames", "A:x B:y", "A", "x"},
        FieldCase{"Windows1252Bytes", "SI:\xE4\xF6 MI:1", "SI", "\xE4\xF6"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ResponseFieldTest, KeepsALongValueWhole) {
  const std::string token(300, 'h');
  EXPECT_EQ(ResponseField("HB", "HB:" + token + " SI:10\r\n"), token);
}

TEST(ResponseFieldTest, HandlesAVeryLargeReply) {
  std::string colons;
  // 349525 repeats, just under 1 MiB. The first value meets a colon with no blank before it and
  // shrinks to "S"; the search for IP has to cross the entire text to find nothing.
  for (int i = 0; i < (1 << 20) / 3; ++i) colons += "SI:";
  EXPECT_EQ(ResponseField("SI", colons), "S");
  EXPECT_EQ(ResponseField("IP", colons), "");

  const std::string plain(1 << 20, 'a');
  EXPECT_EQ(ResponseField("HB", "HB:" + plain), plain);
  // The cut at the last blank still leaves a long run of blanks to trim before "x" remains.
  const std::string blanks = "HB:x" + std::string(1 << 20, ' ') + "y:1";
  EXPECT_EQ(ResponseField("HB", blanks), "x");
  const std::string noBlank = "HB:" + std::string(1 << 20, 'z') + ":1";
  EXPECT_EQ(ResponseField("HB", noBlank), "z");
}

TEST(ReplyTextTest, EndsAtTheFirstZeroByte) {
  // The array has no terminator of its own, so only the count of 9 bounds the reading.
  const char bytes[] = {'S', 'I', ':', '5', '\0', 'M', 'I', ':', '7'};
  const std::string reply = ReplyText(bytes, sizeof bytes);
  EXPECT_EQ(reply, "SI:5");
  EXPECT_EQ(ResponseField("MI", reply), "");
  EXPECT_EQ(ReplyText(bytes, 3), "SI:");
  // A zero byte in front hides the four bytes after it.
  EXPECT_EQ(ReplyText("\0SI:5", 5), "");
}

TEST(ReplyTextTest, NothingReceivedGivesAnEmptyReply) {
  EXPECT_EQ(ReplyText("SI:5", 0), "");
  // A negative count, which is how recv reports failure, is treated like no data, and so is a null
  // buffer with a positive count.
  EXPECT_EQ(ReplyText("SI:5", -1), "");
  EXPECT_EQ(ReplyText(nullptr, 4), "");
}

TEST(ReplyTextTest, KeepsALargeReplyWhole) {
  const std::string big(3 << 20, 'x');
  EXPECT_EQ(ReplyText(big.data(), static_cast<int>(big.size())).size(), big.size());
}

TEST(FieldToIntTest, ConvertsValues) {
  // Empty text gives 1, neither 0 nor an error. ResponseField returns empty text for an absent
  // field, so such a field reads as 1.
  EXPECT_EQ(FieldToInt(""), 1);
  EXPECT_EQ(FieldToInt("10"), 10);
  EXPECT_EQ(FieldToInt("  10"), 10);
  EXPECT_EQ(FieldToInt("-5"), -5);
  EXPECT_EQ(FieldToInt("$1E"), 30);
  EXPECT_EQ(FieldToInt("x1E"), 30);
  EXPECT_EQ(FieldToInt("0x1E"), 30);
  // ResponseField hands over "  10" with its leading blanks, and the conversion skips them.
  EXPECT_EQ(FieldToInt(ResponseField("SI", "SI:  10  MI:5")), 10);
}

TEST(FieldToIntTest, RejectsOtherTexts) {
  // Only truly empty text has a default; a single blank throws. A tab is not skipped as a blank
  // is, and a sign cannot precede a hex number.
  for (const char* text : {"10a", "1 0", "\t10", "-$10", " "}) {
    EXPECT_THROW(FieldToInt(text), Error) << "'" << text << "'";
  }
}

TEST(FieldToIntTest, NamesTheTextInTheMessage) {
  try {
    FieldToInt("10a");
    // Without this line the test would pass when nothing is thrown.
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "'10a' ist kein g\xFC"
                 "ltiger Integerwert");
  }
}

}  // namespace
}  // namespace pellmoray
