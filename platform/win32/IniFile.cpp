// The settings file through the system's own private-profile reader, so that its rules for
// locating a value (letter case, quotes, blanks, defaults) are exactly the system's.

#include "platform/IniFile.h"

#include <windows.h>

namespace pellmoray {

namespace {

// The reader hands back values through a buffer of this size: at most 2047 bytes and a zero.
constexpr DWORD kValueBuffer = 2048;

}  // namespace

// The system reads the file at every lookup, so the reader only keeps its path.
struct IniFile::Reader {
  std::string path;
};

IniFile::IniFile(const std::string& path) : reader_(std::make_unique<Reader>(Reader{path})) {}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& def) const {
  char value[kValueBuffer];
  const DWORD length = GetPrivateProfileStringA(section.c_str(), key.c_str(), def.c_str(), value,
                                                kValueBuffer, reader_->path.c_str());
  return std::string(value, length);
}

bool IniFile::Cut() const {
  return false;
}

IniFile::~IniFile() = default;

}  // namespace pellmoray
