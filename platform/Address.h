#pragma once
#include <string>

namespace pellmoray {

/// True for an IPv4 address in the strict dotted form: four decimal numbers 0 to 255, each
/// without leading zeros, separated by full stops. Short forms such as "127.0.0", which some
/// systems' parsers take, are refused everywhere alike.
bool IsDottedIPv4(const std::string& text);

}  // namespace pellmoray
