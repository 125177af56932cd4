#pragma once
#include <cstdint>
#include <string>

namespace pellmoray {

/// Decimal digits of the unsigned 32-bit value; signed quantities pass their bit pattern.
std::string IntToText(std::uint32_t value);
/// Replaces the first occurrence of search by replacement and searches again from the start,
/// until none is left. A replacement not shorter than search can bring search back without
/// end ("ab" to "bbaa" in "aab"): a loop that has not ended after 65,536 replacements, or
/// once the text has grown by more than four times its length (at least 4 KiB), is taken
/// as one that never ends, and the text gets one pass from left to right instead.
std::string ReplaceText(const std::string& text, const std::string& search,
                        const std::string& replacement);
/// Converts a text to a signed 32-bit integer: optional leading blanks, then decimal with
/// an optional sign, or hexadecimal after "$", "x", "X", "0x" or "0X" (top bit set comes
/// out negative). Nothing may follow the digits. False when the text does not convert.
bool TryTextToInt(const std::string& text, std::int32_t& value);
/// Upper-cases the letters a to z only; every other byte stays as it is.
std::string UpperCaseAscii(const std::string& text);

}  // namespace pellmoray
