#include "platform/IniFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <unordered_map>

namespace pellmoray {

namespace {

// The Windows reader hands back values through a 2048-byte buffer; settings written for it
// never carry more.
constexpr std::size_t kLongestValue = 2047;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string Trimmed(const std::string& text, std::size_t begin, std::size_t end) {
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Only A to Z fold: names are ASCII, and other bytes stay as the file holds them.
std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string LookupKey(const std::string& section, const std::string& key) {
  return UpperAscii(section) + '\n' + UpperAscii(key);
}

// Plain reads rather than a stream: an idle daemon should not pull in the stream and
// locale machinery just to read its settings. A file that cannot be read reads as empty.
std::string FileBytes(const std::string& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
    bytes.append(chunk, static_cast<std::size_t>(n));
  close(fd);
  return bytes;
}

}  // namespace

// Our own reader takes the whole file in at once; CR LF and LF line ends read alike.
struct IniFile::Reader {
  std::unordered_map<std::string, std::string> values;  // "SECTION\nKEY" upper-cased -> value
};

IniFile::IniFile(const std::string& path) : reader_(std::make_unique<Reader>()) {
  const std::string bytes = FileBytes(path);
  std::string section;
  bool inSection = false;  // keys above the first header belong to no section
  for (std::size_t start = 0, end; start < bytes.size(); start = end + 1) {
    end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string content = Trimmed(line, 0, line.size());
    if (content.empty() || content[0] == ';' || content[0] == '#') continue;
    if (content[0] == '[') {
      const std::size_t close = content.find(']');
      section = Trimmed(content, 1, close == std::string::npos ? content.size() : close);
      inSection = true;
      continue;
    }
    const std::size_t equals = content.find('=');
    if (!inSection || equals == std::string::npos) continue;
    std::string value = Trimmed(content, equals + 1, content.size());
    if (value.size() > kLongestValue) value.resize(kLongestValue);
    // emplace keeps an existing entry, so the first occurrence of a key wins.
    reader_->values.emplace(LookupKey(section, Trimmed(content, 0, equals)), std::move(value));
  }
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& def) const {
  const auto found = reader_->values.find(LookupKey(section, key));
  return found == reader_->values.end() ? def : found->second;
}

IniFile::~IniFile() = default;

}  // namespace pellmoray
