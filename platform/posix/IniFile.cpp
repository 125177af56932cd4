#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// A line keeps this much; the rest of a longer line is dropped while reading, never held.
// It leaves room for a name, blanks and a value of the longest length.
constexpr std::size_t kLongestLine = 8192;
// A settings file holds a few dozen keys; a file with thousands is not one, and holding all
// of them would let a stray file take the daemon's memory.
constexpr std::size_t kMostKeys = 1024;
// Real settings are a few kilobytes. Reading stops here, so a stray huge file in their
// place costs each cycle no more than this, whatever lies beyond.
constexpr std::size_t kMostBytes = 1024 * 1024;

/// Collects the values of one file, fed line by line.
class Collector {
 public:
  explicit Collector(std::unordered_map<std::string, std::string>& values) : values_(values) {}

  void Line(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string content = Trimmed(line, 0, line.size());
    if (content.empty() || content[0] == ';' || content[0] == '#') return;
    if (content[0] == '[') {
      const std::size_t close = content.find(']');
      section_ = Trimmed(content, 1, close == std::string::npos ? content.size() : close);
      inSection_ = true;
      return;
    }
    const std::size_t equals = content.find('=');
    // Keys above the first header belong to no section.
    if (!inSection_ || equals == std::string::npos || values_.size() >= kMostKeys) return;
    std::string value = Trimmed(content, equals + 1, content.size());
    if (value.size() > kLongestValue) value.resize(kLongestValue);
    // emplace keeps an existing entry, so the first occurrence of a key wins.
    values_.emplace(LookupKey(section_, Trimmed(content, 0, equals)), std::move(value));
  }

  bool Full() const { return values_.size() >= kMostKeys; }

 private:
  std::unordered_map<std::string, std::string>& values_;
  std::string section_;
  bool inSection_ = false;
};

// Only a regular file is read: a FIFO, device or socket in its place could block the loop
// or never end, so it reads as a missing file. Opening without blocking keeps a FIFO with
// no writer from holding the open itself. Plain reads rather than a stream: an idle daemon
// should not pull in the stream and locale machinery just to read its settings.
// Returns the descriptor, or -1 with the reason in state.
int OpenRegularFile(const std::string& path, SettingsFileState& state) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    state = errno == ENOENT || errno == ENOTDIR ? SettingsFileState::Missing
                                                : SettingsFileState::Unreadable;
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    state = SettingsFileState::NotARegularFile;
    return -1;
  }
  state = SettingsFileState::Readable;
  return fd;
}

// Returns whether the file went on past what was read: the byte or the key bound.
bool ReadLines(int fd, Collector& collector) {
  std::string line;
  bool overlong = false;  // the rest of this line is being dropped
  std::size_t total = 0;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) {
    total += static_cast<std::size_t>(n);
    for (const char* c = chunk; c < chunk + n; ++c) {
      if (*c == '\n') {
        collector.Line(line);
        line.clear();
        overlong = false;
        if (collector.Full()) return c + 1 < chunk + n || read(fd, chunk, 1) > 0;
      } else if (!overlong) {
        line += *c;
        overlong = line.size() >= kLongestLine;
      }
    }
    // A regular file reads short only at its end: no need to ask once more.
    if (static_cast<std::size_t>(n) < sizeof chunk) break;
    if (total >= kMostBytes) {
      // The line that the bound cuts is dropped: its value may be cut too.
      if (read(fd, chunk, 1) > 0) return true;
      break;
    }
  }
  if (!line.empty()) collector.Line(line);
  return false;
}

}  // namespace

struct IniFile::Reader {
  std::unordered_map<std::string, std::string> values;  // "SECTION\nKEY" upper-cased -> value
  SettingsFileState state = SettingsFileState::Readable;
  bool cut = false;
};

IniFile::IniFile(const std::string& path) : reader_(std::make_unique<Reader>()) {
  const int fd = OpenRegularFile(path, reader_->state);
  if (fd < 0) return;  // a file that cannot be read reads as empty
  Collector collector(reader_->values);
  reader_->cut = ReadLines(fd, collector);
  close(fd);
}

SettingsFileState IniFile::State() const {
  return reader_->state;
}

bool IniFile::Cut() const {
  return reader_->cut;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& def) const {
  const auto found = reader_->values.find(LookupKey(section, key));
  return found == reader_->values.end() ? def : found->second;
}

IniFile::~IniFile() = default;

}  // namespace pellmoray
