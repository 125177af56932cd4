#pragma once
#include <string>
#include <unordered_map>

namespace pellmoray {

/// Read-only INI settings file. The file is read once when the reader is made; a file that
/// does not exist or cannot be read behaves as an empty one. Section and key names match
/// without regard to letter case; CR LF and LF line ends read alike; bytes stay bytes.
class IniFile {
 public:
  explicit IniFile(const std::string& path);
  /// The value as written, cut to its first 2047 bytes, or def when the key is absent.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def) const;

 private:
  std::unordered_map<std::string, std::string> values_;  // "SECTION\nKEY" upper-cased -> value
};

}  // namespace pellmoray
