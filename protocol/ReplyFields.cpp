// Reading the NAME:value fields of an update reply.

#include "protocol/ReplyFields.h"

#include <cstring>

#include "d6tools/TextRoutines.h"
#include "platform/Error.h"

namespace pellmoray {
namespace {

// Length of the value once the next field has been cut off: the next colon belongs to the
// next field, whose name starts after the last blank before that colon.
std::size_t LengthBeforeNextField(const std::string& text, std::size_t begin, std::size_t colon) {
  const std::size_t blank = text.rfind(' ', colon);
  if (blank == std::string::npos || blank < begin) return 1;
  return blank - begin + 1;
}

// Blanks and control characters at the end (a closing CR LF, say) are not part of a value.
std::size_t LengthWithoutTrailingControls(const std::string& text, std::size_t begin,
                                          std::size_t length) {
  while (length > 0 && static_cast<unsigned char>(text[begin + length - 1]) <= 0x20) --length;
  return length;
}

}  // namespace

std::string ResponseField(const std::string& name, const std::string& text) {
  const std::size_t found = text.find(name + ':');
  if (found == std::string::npos) return std::string();
  const std::size_t begin = found + name.size() + 1;
  std::size_t length = text.size() - begin;
  const std::size_t colon = text.find(':', begin);
  if (colon != std::string::npos) length = LengthBeforeNextField(text, begin, colon);
  return text.substr(begin, LengthWithoutTrailingControls(text, begin, length));
}

std::int32_t FieldToInt(const std::string& text) {
  if (text.empty()) return 1;
  std::int32_t value = 0;
  if (!TryTextToInt(text, value))
    throw Error("'" + text +
                "' ist kein g\xFC"
                "ltiger Integerwert");
  return value;
}

std::string ReplyText(const char* bytes, int received) {
  if (bytes == nullptr || received <= 0) return std::string();
  const std::size_t size = static_cast<std::size_t>(received);
  const void* zero = std::memchr(bytes, 0, size);
  const std::size_t length = zero ? static_cast<const char*>(zero) - bytes : size;
  return std::string(bytes, length);
}

}  // namespace pellmoray
