// Text helpers shared by the request encoder, the reply reader and the settings reader.

#include "d6tools/TextRoutines.h"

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

std::string ReplaceText(const std::string& text, const std::string& search,
                        const std::string& replacement) {
  if (search == replacement) return text;
  if (text.size() <= search.size()) return text;
  // Searching again from the start ends for sure only when every replacement shortens the
  // text: an empty searched text would never end, and a replacement not shorter than it may
  // bring it back without end (not only by holding it: "ab" to "bbaa" in "aab"), so such a
  // replacement gets a single pass instead.
  if (search.empty()) return text;
  const bool onePass = replacement.size() >= search.size();
  std::string result = text;
  std::size_t from = 0;
  for (std::size_t at = result.find(search); at != std::string::npos;
       at = result.find(search, from)) {
    result.replace(at, search.size(), replacement);
    // A fresh occurrence can only straddle the seam just made; nothing before it changed.
    from =
        onePass ? at + replacement.size() : (at + 1 >= search.size() ? at + 1 - search.size() : 0);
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
