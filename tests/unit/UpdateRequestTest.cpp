/*
 * Checks how account fields become an update request: the password digest, the plain text of
 * key=value pairs, and the scrambled line that goes out. BuildWireRequest moves the bytes of the
 * plain text up by one draw of a ShiftGenerator and adds a line feed; DecodeWire takes the shift
 * back out, so a wire line can be compared with plain text whatever was drawn. Tests that need a
 * known shift first bring their own generator there with AdvanceToShift. Only the last test
 * touches the program's shared generator, and it compares that with a copy taken beforehand
 * instead of with fixed values.
 */
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <utility>

#include "platform/System.h"
#include "protocol/UpdateRequest.h"

namespace pellmoray {
namespace {

// MD5 of "geheim", the password in ExampleFields; requests carry this digest in place of the
// password. It must stay above kExamplePlain, which is built from it when the program starts.
const std::string kGeheimDigest = "e8636ea013e682faf61f56ce1cb1ab5c";

// The account of the worked example: two sub-domains, every optional text empty.
UpdateRequestFields ExampleFields() {
  UpdateRequestFields f;
  f.AuthCode = "ABCDEF123D";
  f.Account = "kunde";
  f.Domain = "dyn.localhost";
  f.Passwd = "geheim";
  f.Expire = 10;
  // The list ends in a comma, and the request carries that comma along.
  f.SubList = "www,mail,";
  f.Notify = 1;
  // Goes out as build=300176, with the dots dropped.
  f.FileVersion = "3.0.0.176";
  return f;
}

const std::string kExamplePlain =
    "AuthCode=ABCDEF123D&Account=kunde&Domain=dyn.localhost&Passwd=" + kGeheimDigest +
    "&Expire=10M&sub=www,mail,&Notify=1&Notify2=&ec=0&ec2=0&build=300176";

// What the server does: the first byte is a shifted "A", which gives the shift of the line.
std::string DecodeWire(const std::string& wire) {
  // The request starts with the "A" of AuthCode, so a first byte of "B" (66) means 66 - 65 = shift
  // 1. The largest shift, 25, gives "Z", so this byte never wraps.
  const unsigned shift = static_cast<unsigned char>(wire.at(0)) - 'A';
  // Drops the closing line feed, which is not shifted. Its value is not looked at here, so the
  // caller has to check it.
  std::string plain = wire.substr(0, wire.size() - 1);
  // The cast back to char keeps the low eight bits, which undoes a wrap: 0x15 less 25 becomes 0xFC
  // again.
  for (char& c : plain) c = static_cast<char>(static_cast<unsigned char>(c) - shift);
  return plain;
}

// Advances the generator until its next draw is the wanted shift.
void AdvanceToShift(ShiftGenerator& generator, int shift) {
  for (int i = 0; i < 10000; ++i) {
    // The draw is tried on a copy, so on return the generator itself still has the wanted shift
    // ahead of it as its next draw.
    ShiftGenerator peek = generator;
    if (peek.Next() == shift) return;
    generator.Next();
  }
  // FAIL() returns from the function it stands in, so this helper must keep returning void.
  FAIL() << "shift " << shift << " not drawn";
}

TEST(Md5HexTest, GivesTheDigestOfTheRawBytes) {
  EXPECT_EQ(Md5Hex(""), "d47674ac2c7e54972b55dccb0338e717");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  // Pins the digest to the single Windows-1252 byte E4; the same word in UTF-8 would give another
  // digest.
  EXPECT_EQ(Md5Hex("p\xE4ss"), "6d2df6b211f1a6cf6ad48d42b1307493");
  // The explicit length keeps the zero byte and the "b" behind it in the input.
  EXPECT_EQ(Md5Hex(std::string("a\0b", 3)).size(), 32u);
  std::string eightyDigits;
  for (int i = 0; i < 8; ++i) eightyDigits += "1234567890";
  EXPECT_EQ(Md5Hex(eightyDigits), "57edf4a22be3c955ac49da2e2107b67a");
}

// Lengths around the block edges, where the padding takes one or two more blocks.
TEST(Md5HexTest, PadsAtEveryLengthAroundTheBlockEdges) {
  const std::pair<std::size_t, const char*> cases[] = {
      {55, "7c5046d29249f70dfc388fd960779fee"},   {56, "4fe679f7e4db58dbc143c19ed74dcf65"},
      {63, "0b2af2e06d828fa3c20812618d7552b7"},   {64, "8e3e4221d36144133d2f6692b2ad980b"},
      {65, "8f7bedb85c77f21a42312b0aba395d97"},   {119, "f9cca18441dc1aec45df4b31a4b6ea64"},
      {120, "404237389344bbf559b91b98296d6a6a"},  {128, "e040b56c066486008370b104dc09f4a1"},
      {1000, "7f471d26c1cd78f9b2821ccaabe5d966"},
  };
  for (const auto& [length, digest] : cases)
    EXPECT_EQ(Md5Hex(std::string(length, '\xFC')), digest) << length;
}

TEST(ShiftGeneratorTest, DrawsEveryShiftFrom1To25) {
  ShiftGenerator generator;
  std::set<int> seen;
  // About a hundred draws per possible shift. The sequence is the same at every start, so this
  // cannot pass in one run and fail in the next.
  for (int i = 0; i < 2500; ++i) {
    const int shift = generator.Next();
    ASSERT_GE(shift, 1);
    ASSERT_LE(shift, 25);
    seen.insert(shift);
  }
  EXPECT_EQ(seen.size(), 25u);
}

TEST(ShiftGeneratorTest, EveryStartGivesTheSameSequence) {
  ShiftGenerator first;
  ShiftGenerator second;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(first.Next(), second.Next()) << "draw " << i;
}

TEST(ScrambleTextTest, ShiftsEveryByteByOneDraw) {
  ShiftGenerator generator;
  AdvanceToShift(generator, 1);
  // One draw serves the whole text: "A" 41 becomes 42, "u" 75 becomes 76, and "=" 3D becomes 3E.
  EXPECT_EQ(ScrambleText("AuthCode=", generator), "\x42\x76\x75\x69\x44\x70\x65\x66\x3E");
}

TEST(ScrambleTextTest, WrapsModulo256) {
  ShiftGenerator generator;
  AdvanceToShift(generator, 25);
  // With shift 25, FC + 19 hex = 115 leaves 15, E7 gives 100 and leaves 00, and E6 just reaches
  // FF. The length 3 is needed because the expected text holds a zero byte.
  EXPECT_EQ(ScrambleText("\xFC\xE7\xE6", generator), std::string("\x15\x00\xFF", 3));
  AdvanceToShift(generator, 1);
  EXPECT_EQ(ScrambleText("\xFF\x09", generator), std::string("\x00\x0A", 2));
}

// Two equal generators stay in step only if the empty text also used up one draw; without it,
// later shifts would move by one place.
TEST(ScrambleTextTest, EmptyTextStillConsumesADraw) {
  ShiftGenerator scrambled;
  ShiftGenerator reference;
  EXPECT_EQ(ScrambleText("", scrambled), "");
  reference.Next();
  EXPECT_EQ(scrambled.Next(), reference.Next());
}

TEST(UpdateRequestTest, PlainRequestOfTheExampleAccount) {
  EXPECT_EQ(BuildPlainRequest(ExampleFields()), kExamplePlain);
}

TEST(UpdateRequestTest, WireFormDecodesToThePlainRequest) {
  ShiftGenerator generator;
  for (int i = 0; i < 30; ++i) {
    const std::string wire = BuildWireRequest(ExampleFields(), generator);
    // One byte longer than the plain text, for the line feed.
    ASSERT_EQ(wire.size(), kExamplePlain.size() + 1);
    ASSERT_EQ(wire.back(), '\n');
    ASSERT_EQ(DecodeWire(wire), kExamplePlain);
    ASSERT_EQ(wire.find("geheim"), std::string::npos);
  }
}

TEST(UpdateRequestTest, TwoStartsPutTheSameShiftsOnTheWire) {
  ShiftGenerator first;
  ShiftGenerator second;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(BuildWireRequest(ExampleFields(), first), BuildWireRequest(ExampleFields(), second));
  }
}

struct PresenceCase {
  const char* what;
  // Applied to the example fields after SubList has been cleared, so a row sets just the options
  // it is about.
  std::function<void(UpdateRequestFields&)> change;
  std::string optionalPairs;  // what stands between "&Expire=10M" and "&Notify="
};

// A row shows up in failure messages by its name, not by its bytes.
void PrintTo(const PresenceCase& row, std::ostream* out) {
  *out << row.what;
}

class RequestPresenceTest : public ::testing::TestWithParam<PresenceCase> {};

// The rows sit on both sides of the least length of each option: 7 for ExpireIP, 5 for ExpireURL,
// 4 for MX and MXbak, 3 for the sub list. Below it the key is left out together with its value.
TEST_P(RequestPresenceTest, SendsAnOptionOnlyWhenLongEnough) {
  UpdateRequestFields fields = ExampleFields();
  // The example account has a sub list, which would otherwise appear in the rows that expect no
  // option.
  fields.SubList.clear();
  GetParam().change(fields);
  ShiftGenerator generator;
  const std::string expected =
      "AuthCode=ABCDEF123D&Account=kunde&Domain=dyn.localhost&Passwd=" + kGeheimDigest +
      "&Expire=10M" + GetParam().optionalPairs + "&Notify=1&Notify2=&ec=0&ec2=0&build=300176";
  EXPECT_EQ(DecodeWire(BuildWireRequest(fields, generator)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Options, RequestPresenceTest,
    ::testing::Values(
        PresenceCase{"none", [](UpdateRequestFields&) {}, ""},
        PresenceCase{"ExpireIP6", [](UpdateRequestFields& f) { f.ExpireIP = "1.2.3."; }, ""},
        PresenceCase{"ExpireIP7", [](UpdateRequestFields& f) { f.ExpireIP = "1.2.3.4"; },
                     "&ExpireIP=1.2.3.4"},
        PresenceCase{"ExpireURL4", [](UpdateRequestFields& f) { f.ExpireURL = "a.de"; }, ""},
        PresenceCase{"ExpireURL5", [](UpdateRequestFields& f) { f.ExpireURL = "ab.de"; },
                     "&ExpireURL=ab.de"},
        PresenceCase{"MX3", [](UpdateRequestFields& f) { f.MX = "m.d"; }, ""},
        PresenceCase{"MX4", [](UpdateRequestFields& f) { f.MX = "mx.d"; }, "&MX=mx.d"},
        PresenceCase{"MXbak3", [](UpdateRequestFields& f) { f.MXbak = "b.d"; }, ""},
        PresenceCase{"MXbak4", [](UpdateRequestFields& f) { f.MXbak = "bk.d"; }, "&MXbak=bk.d"},
        PresenceCase{"SubOneItem", [](UpdateRequestFields& f) { f.SubList = "mx,"; }, "&sub=mx,"},
        PresenceCase{"SubTwoEmpty", [](UpdateRequestFields& f) { f.SubList = ",,"; }, ""},
        PresenceCase{"SubThreeEmpty", [](UpdateRequestFields& f) { f.SubList = ",,,"; },
                     "&sub=,,,"},
        PresenceCase{"All",
                     [](UpdateRequestFields& f) {
                       f.ExpireIP = "1.2.3.4";
                       f.ExpireURL = "ab.de";
                       f.MX = "mx.d";
                       f.MXbak = "bk.d";
                       // The last row sets the five options together and so fixes their order in
                       // the request.
                       f.SubList = "www,";
                     },
                     "&ExpireIP=1.2.3.4&ExpireURL=ab.de&MX=mx.d&MXbak=bk.d&sub=www,"}),
    [](const ::testing::TestParamInfo<PresenceCase>& info) { return info.param.what; });

// Negative values wrap to 32 bits: -1 is sent as 4294967295 and -2 as 4294967294.
TEST(UpdateRequestTest, NumbersGoAsUnsignedDecimals) {
  UpdateRequestFields fields = ExampleFields();
  fields.Expire = -1;
  fields.Notify = 0;
  fields.UpdateErrors = 3;
  fields.QueryErrors = -2;
  const std::string plain = BuildPlainRequest(fields);
  EXPECT_NE(plain.find("&Expire=4294967295M&"), std::string::npos) << plain;
  EXPECT_NE(plain.find("&Notify=0&"), std::string::npos) << plain;
  EXPECT_NE(plain.find("&ec=3&ec2=4294967294&"), std::string::npos) << plain;
}

// Nothing is escaped: "&", "=" and blanks inside a value go out unchanged, and the byte F6 stays
// one byte. An empty FileVersion leaves "build=" with nothing behind it.
TEST(UpdateRequestTest, ValuesAreSentByteForByte) {
  UpdateRequestFields fields = ExampleFields();
  fields.Account = "a&b=c d";
  fields.Domain = "d\xF6m";
  fields.Notify2 = "x=y&z";
  fields.Passwd = "p\xE4ss";
  fields.FileVersion = "";
  const std::string plain = BuildPlainRequest(fields);
  EXPECT_EQ(plain,
            "AuthCode=ABCDEF123D&Account=a&b=c d&Domain=d\xF6m"
            "&Passwd=6d2df6b211f1a6cf6ad48d42b1307493&Expire=10M&sub=www,mail,&Notify=1"
            "&Notify2=x=y&z&ec=0&ec2=0&build=");
}

// Unlike the options with a least length, these keys stay when their value is empty. An empty
// password is still hashed and sends the MD5 of no bytes.
TEST(UpdateRequestTest, EmptyTextsKeepTheirKeys) {
  UpdateRequestFields fields = ExampleFields();
  fields.Account.clear();
  fields.Passwd.clear();
  const std::string plain = BuildPlainRequest(fields);
  EXPECT_NE(plain.find("&Account=&Domain="), std::string::npos) << plain;
  EXPECT_NE(plain.find("&Passwd=d47674ac2c7e54972b55dccb0338e717&"), std::string::npos) << plain;
  EXPECT_NE(plain.find("&Notify2=&ec="), std::string::npos) << plain;
}

TEST(UpdateRequestTest, ProgramGeneratorIsOneAndShared) {
  EXPECT_EQ(&ProgramShiftGenerator(), &ProgramShiftGenerator());
  // The copy has to be taken before ScrambleText draws; it then foretells the shift used and the
  // draw after it.
  ShiftGenerator expected = ProgramShiftGenerator();
  // Without a generator argument the shift comes from the program's own generator.
  const std::string scrambled = ScrambleText("A");
  EXPECT_EQ(scrambled[0], static_cast<char>('A' + expected.Next()));
  EXPECT_EQ(ProgramShiftGenerator().Next(), expected.Next());
}

}  // namespace
}  // namespace pellmoray
