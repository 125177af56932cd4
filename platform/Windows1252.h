#pragma once
// The program's texts are Windows-1252 bytes; terminals and the journal read UTF-8.
#include <string>

namespace pellmoray {

/// The same text in UTF-8. Bytes that Windows-1252 leaves unassigned (0x81, 0x8D, 0x8F,
/// 0x90, 0x9D) become U+FFFD, so no byte can turn into an invisible control character.
std::string Utf8FromWindows1252(const std::string& text);

}  // namespace pellmoray
