// The reply's fields and the integer conversion on arbitrary bytes, each checked against the
// rules restated plainly (std::from_chars for the numbers), plus the text routines around them.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "d6tools/TextRoutines.h"
#include "platform/Error.h"
#include "protocol/ReplyFields.h"

namespace pellmoray::fuzz {
namespace {

const char* const kReplyFields[] = {"C1", "M1", "HB", "HI", "DT", "SI", "MI", "IP"};

std::string WithoutTrailingControls(std::string text) {
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.pop_back();
  return text;
}

// The value after the first "name:"; when another colon follows, the value ends at the last
// blank before it, and is its first byte alone when there is no such blank.
std::string ExpectedField(const std::string& name, const std::string& text) {
  const std::size_t found = text.find(name + ':');
  if (found == std::string::npos) return "";
  const std::string rest = text.substr(found + name.size() + 1);
  const std::size_t colon = rest.find(':');
  if (colon == std::string::npos) return WithoutTrailingControls(rest);
  const std::size_t blank = rest.rfind(' ', colon);
  return WithoutTrailingControls(rest.substr(0, blank == std::string::npos ? 1 : blank));
}

bool IsHexPrefixed(std::string_view text, std::size_t& prefix) {
  prefix = text.starts_with("0x") || text.starts_with("0X") ? 2 : 0;
  if (prefix == 0 && !text.empty() && (text[0] == '$' || text[0] == 'x' || text[0] == 'X'))
    prefix = 1;
  return prefix > 0;
}

// Whole text consumed as an unsigned number of the base; std::from_chars takes no sign.
bool Unsigned(std::string_view digits, int base, std::uint64_t& value) {
  if (digits.empty()) return false;
  const auto [end, error] = std::from_chars(digits.begin(), digits.end(), value, base);
  return error == std::errc() && end == digits.end();
}

bool ExpectedInt(std::string_view text, std::int32_t& value) {
  while (!text.empty() && text[0] == ' ') text.remove_prefix(1);
  std::uint64_t magnitude = 0;
  if (std::size_t prefix = 0; IsHexPrefixed(text, prefix)) {
    if (!Unsigned(text.substr(prefix), 16, magnitude) || magnitude > 0xFFFFFFFFu) return false;
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
    return true;
  }
  const bool negative = !text.empty() && text[0] == '-';
  if (negative || (!text.empty() && text[0] == '+')) text.remove_prefix(1);
  if (!Unsigned(text, 10, magnitude)) return false;
  if (magnitude > (negative ? 2147483648u : 2147483647u)) return false;
  const std::int64_t signedValue =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  value = static_cast<std::int32_t>(signedValue);
  return true;
}

void CheckConversion(const std::string& text) {
  std::int32_t expected = 0;
  std::int32_t value = 0;
  const bool converts = ExpectedInt(text, expected);
  if (TryTextToInt(text, value) != converts || (converts && value != expected))
    Fail("TryTextToInt converts exactly the accepted forms", Quoted(text));
  if (text.empty()) return Require(FieldToInt(text) == 1, "an empty field counts as 1");
  try {
    if (const std::int32_t field = FieldToInt(text); !converts || field != expected)
      Fail("FieldToInt converts like TryTextToInt", Quoted(text));
  } catch (const Error& e) {
    const std::string message = "'" + text +
                                "' ist kein g\xFC"
                                "ltiger Integerwert";
    // what() is a C string: a zero byte in the text ends the message there.
    if (converts || std::string(e.what()) != message.c_str())
      Fail("FieldToInt refuses, naming the text, only what does not convert", Quoted(text));
  }
}

void CheckField(const std::string& name, const std::string& reply) {
  const std::string value = ResponseField(name, reply);
  if (value != ExpectedField(name, reply))
    Fail("ResponseField cuts the value", Quoted(name) + " in " + Quoted(reply));
  CheckConversion(value);
}

void CheckReplyText(const std::string& bytes) {
  const std::string reply = ReplyText(bytes.data(), static_cast<int>(bytes.size()));
  Require(reply == bytes.substr(0, bytes.find('\0')), "ReplyText ends at the first zero byte");
  Require(ReplyText(bytes.data(), 0).empty() && ReplyText(bytes.data(), -1).empty(),
          "nothing received gives an empty reply");
  for (const char* name : kReplyFields) CheckField(name, reply);
  CheckField(reply.substr(0, std::min<std::size_t>(reply.find(':'), 3)), reply);
}

void CheckNumbersRoundTrip(std::uint32_t number) {
  const std::string text = IntToText(number);
  Require(text == std::to_string(number), "IntToText writes decimal digits");
  std::int32_t value = 0;
  const bool fits = number <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  if (TryTextToInt(text, value) != fits || (fits && value != static_cast<std::int32_t>(number)))
    Fail("decimal digits convert back within range", text);
  char hex[16];
  const auto end = std::to_chars(hex, hex + sizeof hex, number, 16).ptr;
  Require(TryTextToInt("$" + std::string(hex, end), value) &&
              value == static_cast<std::int32_t>(number),
          "hexadecimal keeps the bit pattern");
}

// A replacement shorter than the searched text is searched for again from the start until
// none is left, which ends as the text shrinks; any other gets one pass from left to right.
// The loop as it reads: replace the first occurrence, search again from the start. Empty
// when it has not ended within a bound far below ReplaceText's own, where no verdict is
// drawn.
std::optional<std::string> LoopResult(std::string text, const std::string& search,
                                      const std::string& replacement) {
  if (search == replacement || text.size() <= search.size() || search.empty()) return text;
  for (int steps = 0; steps < 10000 && text.size() < 4096; ++steps) {
    const std::size_t at = text.find(search);
    if (at == std::string::npos) return text;
    text.replace(at, search.size(), replacement);
  }
  return std::nullopt;
}

bool AsTheLoop(const std::string& text, const std::string& search, const std::string& replacement) {
  const std::optional<std::string> expected = LoopResult(text, search, replacement);
  return !expected || ReplaceText(text, search, replacement) == *expected;
}

void CheckTextRoutines(const std::string& bytes) {
  const std::string upper = UpperCaseAscii(bytes);
  bool sameOtherwise = upper.size() == bytes.size();
  for (std::size_t i = 0; sameOtherwise && i < bytes.size(); ++i) {
    const char c = bytes[i];
    sameOtherwise = upper[i] == (c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  if (!sameOtherwise) Fail("UpperCaseAscii changes only a to z", Quoted(bytes));
  if (!AsTheLoop(bytes, ".", "")) Fail("ReplaceText drops the dots", Quoted(bytes));
  if (bytes.size() < 3) return;
  // Two length bytes, then the searched text, the replacement and the text to work on.
  std::string_view rest = std::string_view(bytes).substr(2);
  const std::string search(rest.substr(0, 1 + static_cast<unsigned char>(bytes[0]) % 4));
  rest.remove_prefix(search.size());
  const std::string replacement(rest.substr(0, static_cast<unsigned char>(bytes[1]) % 9));
  rest.remove_prefix(replacement.size());
  const std::string text(rest.substr(0, 256));
  if (!AsTheLoop(text, search, replacement))
    Fail("ReplaceText replaces by its rule",
         Quoted(text) + " " + Quoted(search) + " -> " + Quoted(replacement));
}

}  // namespace
}  // namespace pellmoray::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellmoray::fuzz;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckReplyText(bytes);
  CheckConversion(bytes);
  std::uint32_t number = 0;
  for (std::size_t i = 0; i < size && i < 4; ++i) number = number << 8 | data[i];
  CheckNumbersRoundTrip(number);
  CheckTextRoutines(bytes);
  return 0;
}
