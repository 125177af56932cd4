#pragma once
#include <memory>
#include <string>

namespace pellmoray {

/// What the reader found at a settings path, for telling a user why nothing was read.
enum class SettingsFileState { Readable, Missing, NotARegularFile, Unreadable };

/// Read-only INI settings file. A file that does not exist or cannot be read behaves as an
/// empty one. Section and key names match without regard to letter case; bytes stay bytes.
/// Each system brings its own reader: Windows its private-profile functions, Linux ours.
class IniFile {
 public:
  explicit IniFile(const std::string& path);
  ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  /// The value, cut to its first 2047 bytes, or def when the key is absent.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;

  /// Readable, or why the file gave the reader nothing: as the reader found the file when
  /// made (Windows, which opens the file at every lookup: when first asked).
  SettingsFileState State() const;

  /// True when the file goes on past what the reader takes: its first 1 MiB and 1024 keys.
  /// The Windows reader has limits of its own and never says so.
  bool Cut() const;

 private:
  struct Reader;
  std::unique_ptr<Reader> reader_;
};

}  // namespace pellmoray
