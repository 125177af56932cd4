/*
 * Checks address text without any system parser: IsDottedIPv4 cuts it at the full stops and
 * IsOctet judges each piece.
 */
#include "platform/Address.h"

namespace pellmoray {

namespace {

bool IsOctet(const std::string& text, std::size_t begin, std::size_t end) {
  const std::size_t length = end - begin;
  if (length == 0 || length > 3) return false;
  if (length > 1 && text[begin] == '0') return false;  // would read as octal elsewhere
  int value = 0;
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return value <= 255;
}

}  // namespace

bool IsDottedIPv4(const std::string& text) {
  std::size_t begin = 0;
  for (int part = 0; part < 4; ++part) {
    // The fourth part runs to the end, so "1.2.3.4.5" leaves "4.5", which fails on its full stop.
    const std::size_t end = part < 3 ? text.find('.', begin) : text.size();
    if (end == std::string::npos || !IsOctet(text, begin, end)) return false;
    begin = end + 1;
  }
  return true;
}

}  // namespace pellmoray
