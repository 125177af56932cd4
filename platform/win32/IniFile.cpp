// The settings file through the system's own private-profile reader, so that its rules for
// locating a value (letter case, quotes, blanks, defaults) are exactly the system's.

#include "platform/IniFile.h"

#include <windows.h>

#include <optional>
#include <string>

namespace pellmoray {

namespace {

// The reader hands back values through a buffer of this size: at most 2047 bytes and a zero.
constexpr DWORD kValueBuffer = 2048;

// The system opens the file at every lookup; this says once why those would find nothing.
SettingsFileState Probe(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? SettingsFileState::Missing
               : SettingsFileState::Unreadable;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return SettingsFileState::NotARegularFile;
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return SettingsFileState::Unreadable;
  CloseHandle(file);
  return SettingsFileState::Readable;
}

}  // namespace

// The system reads the file at every lookup, so the reader only keeps its path, and looks
// at the file itself only when asked why it gave nothing.
struct IniFile::Reader {
  std::string path;
  std::optional<SettingsFileState> state;
};

IniFile::IniFile(const std::string& path) : reader_(std::make_unique<Reader>(Reader{path, {}})) {}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& def) const {
  char value[kValueBuffer];
  const DWORD length = GetPrivateProfileStringA(section.c_str(), key.c_str(), def.c_str(), value,
                                                kValueBuffer, reader_->path.c_str());
  return std::string(value, length);
}

SettingsFileState IniFile::State() const {
  if (!reader_->state) reader_->state = Probe(reader_->path);
  return *reader_->state;
}

bool IniFile::Cut() const {
  return false;
}

IniFile::~IniFile() = default;

}  // namespace pellmoray
