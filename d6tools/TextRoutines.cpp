// Text helpers shared by the request encoder, the reply reader and the settings reader.

#include "d6tools/TextRoutines.h"

#include <algorithm>
#include <limits>

namespace pellmoray {
namespace {

bool IsDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}

// Value of a hexadecimal digit of either case, or -1 for any other byte.
int HexDigitValue(char c) {
  if (IsDecimalDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the hexadecimal prefix at pos ("$", "x", "X", "0x", "0X"), 0 when there is none.
std::size_t HexPrefixLength(const std::string& text, std::size_t pos) {
  const char first = text[pos];
  if (first == '$' || first == 'x' || first == 'X') return 1;
  if (first == '0' && pos + 1 < text.size() && (text[pos + 1] == 'x' || text[pos + 1] == 'X'))
    return 2;
  return 0;
}

// Digits from pos to the end; a value beyond 32 bits fails, the top bit gives a negative.
bool ParseHexDigits(const std::string& text, std::size_t pos, std::int32_t& value) {
  if (pos >= text.size()) return false;
  std::uint64_t result = 0;
  for (; pos < text.size(); ++pos) {
    const int digit = HexDigitValue(text[pos]);
    if (digit < 0) return false;
    result = result * 16 + static_cast<std::uint64_t>(digit);
    if (result > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  value = static_cast<std::int32_t>(static_cast<std::uint32_t>(result));
  return true;
}

// Optional sign and decimal digits from pos to the end, within the signed 32-bit range.
bool ParseDecimal(const std::string& text, std::size_t pos, std::int32_t& value) {
  const bool negative = text[pos] == '-';
  if (negative || text[pos] == '+') ++pos;
  if (pos >= text.size()) return false;
  const std::uint64_t limit =
      negative ? std::uint64_t{1} << 31 : std::uint64_t{std::numeric_limits<std::int32_t>::max()};
  std::uint64_t magnitude = 0;
  for (; pos < text.size(); ++pos) {
    if (!IsDecimalDigit(text[pos])) return false;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[pos] - '0');
    if (magnitude > limit) return false;
  }
  const std::int64_t signedValue =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  value = static_cast<std::int32_t>(signedValue);
  return true;
}

}  // namespace

std::string IntToText(std::uint32_t value) {
  return std::to_string(value);
}

namespace {

constexpr std::size_t kMostReplacements = 65536;

// Where the search goes on after a replacement at `at`. Nothing before it changed and no
// occurrence started before it, so only one straddling the seam can be new: searching from
// here finds what a search from the start would, without reading the start again.
std::size_t SeamRestart(std::size_t at, std::size_t searchSize) {
  return at + 1 >= searchSize ? at + 1 - searchSize : 0;
}

std::string SinglePass(std::string text, const std::string& search,
                       const std::string& replacement) {
  for (std::size_t at = text.find(search); at != std::string::npos;
       at = text.find(search, at + replacement.size()))
    text.replace(at, search.size(), replacement);
  return text;
}

}  // namespace

std::string ReplaceText(const std::string& text, const std::string& search,
                        const std::string& replacement) {
  if (search == replacement) return text;
  if (text.size() <= search.size()) return text;
  // An empty searched text is found everywhere and forever.
  if (search.empty()) return text;
  const std::size_t longest = text.size() + std::max<std::size_t>(4 * text.size(), 4096);
  // A shortening replacement always ends; only the others are bounded.
  const bool mayNotEnd = replacement.size() >= search.size();
  std::string result = text;
  std::size_t replaced = 0;
  for (std::size_t at = result.find(search); at != std::string::npos;
       at = result.find(search, SeamRestart(at, search.size()))) {
    if (mayNotEnd && (++replaced > kMostReplacements || result.size() > longest))
      return SinglePass(text, search, replacement);
    result.replace(at, search.size(), replacement);
  }
  return result;
}

bool TryTextToInt(const std::string& text, std::int32_t& value) {
  std::size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  if (pos >= text.size()) return false;
  const std::size_t prefix = HexPrefixLength(text, pos);
  if (prefix > 0) return ParseHexDigits(text, pos + prefix, value);
  return ParseDecimal(text, pos, value);
}

std::string UpperCaseAscii(const std::string& text) {
  std::string result = text;
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

}  // namespace pellmoray
