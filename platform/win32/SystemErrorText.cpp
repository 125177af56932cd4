#include "platform/win32/SystemErrorText.h"

#include <windows.h>

namespace pellmoray {

namespace {

// The system's own text, in the user's language, without the line break it ends with.
std::string SystemMessage(DWORD code) {
  char* buffer = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text(buffer != nullptr ? buffer : "", length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

}  // namespace

std::string SystemErrorText(unsigned long code) {
  // Codes with the high bit set (HRESULTs) read as negative numbers, as the system shows them.
  const auto shown = static_cast<int>(static_cast<DWORD>(code));
  return "Systemfehler.  Code: " + std::to_string(shown) + ".\r\n" +
         SystemMessage(static_cast<DWORD>(code));
}

}  // namespace pellmoray
