#pragma once
#include <cstdint>
#include <string>

namespace pellmoray {

/// Decimal digits of the unsigned 32-bit value; signed quantities pass their bit pattern.
std::string IntToText(std::uint32_t value);
/// Replaces every occurrence of search by replacement, searching again from the start when
/// the replacement is shorter than search; a longer or equally long one gets one pass from
/// left to right, so that the replacing always ends.
std::string ReplaceText(const std::string& text, const std::string& search,
                        const std::string& replacement);
/// Converts a text to a signed 32-bit integer: optional leading blanks, then decimal with
/// an optional sign, or hexadecimal after "$", "x", "X", "0x" or "0X" (top bit set comes
/// out negative). Nothing may follow the digits. False when the text does not convert.
bool TryTextToInt(const std::string& text, std::int32_t& value);
/// Upper-cases the letters a to z only; every other byte stays as it is.
std::string UpperCaseAscii(const std::string& text);

}  // namespace pellmoray
