#pragma once
#include <cstdint>
#include <string>

namespace pellmoray {

/// The value of the field "name:" in the reply text, or an empty text when absent.
std::string ResponseField(const std::string& name, const std::string& text);
/// 1 for an empty text, else the strict integer conversion; throws Error when a
/// non-empty text is not an integer.
std::int32_t FieldToInt(const std::string& text);
/// The reply as taken off the socket: the received bytes up to the first zero byte.
std::string ReplyText(const char* bytes, int received);

}  // namespace pellmoray
