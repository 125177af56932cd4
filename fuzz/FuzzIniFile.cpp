// The settings reader over arbitrary files, through its public interface only: every name
// the file holds, in several letter cases, must give the value the reading rules give.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "MemoryFile.h"
#include "platform/IniFile.h"

namespace pellmoray::fuzz {
namespace {

// A line end can never be part of a value, so this default tells "absent" apart.
const std::string kAbsent = "<absent>\n";
constexpr std::size_t kLongestValue = 2047;
constexpr std::size_t kLongestLine = 8192;
constexpr std::size_t kMostKeys = 1024;
constexpr std::size_t kMostQueriedNames = 64;

using Name = std::pair<std::string, std::string>;  // section, key; both upper-cased
// Keyed by "SECTION\nKEY": a name never holds a line end.
using Values = std::unordered_map<std::string, std::string>;

std::string Joined(const Name& name) {
  return name.first + '\n' + name.second;
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Bytes above ASCII that would be letters of another case in Windows-1252 must not fold.
std::string OtherCaseAbove127(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) >= 0xC0) c = static_cast<char>(c ^ 0x20);
  return text;
}

std::string_view Stripped(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

struct Reading {
  Values values;            // what the reader must give
  std::vector<Name> names;  // every name the file holds, in file order, beyond the limit too
};

// The reading rules: lines end at LF and keep their first 8192 bytes (then one CR at their
// end goes), blanks and tabs around names and values do not count, ";" and "#" start
// comments, a key belongs to the last header above it, the first occurrence wins, a value
// keeps at most 2047 bytes, and keys beyond the first 1024 are not read.
Reading ExpectedReading(std::string_view file) {
  Reading reading;
  std::string section;
  bool inSection = false;
  while (!file.empty()) {
    const std::size_t end = std::min(file.find('\n'), file.size());
    std::string_view line = file.substr(0, std::min(end, kLongestLine));
    file.remove_prefix(std::min(end + 1, file.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = Stripped(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      section = Upper(std::string(Stripped(line.substr(1, line.find(']') - 1))));
      inSection = true;
    } else if (const std::size_t equals = line.find('='); inSection && equals != line.npos) {
      const Name name{section, Upper(std::string(Stripped(line.substr(0, equals))))};
      reading.names.push_back(name);
      if (reading.values.size() < kMostKeys)
        reading.values.emplace(Joined(name),
                               Stripped(line.substr(equals + 1)).substr(0, kLongestValue));
    }
  }
  return reading;
}

std::string Expected(const Values& values, const std::string& section, const std::string& key) {
  const auto found = values.find(Joined({Upper(section), Upper(key)}));
  return found == values.end() ? kAbsent : found->second;
}

void CheckName(const IniFile& ini, const Values& values, const std::string& section,
               const std::string& key) {
  if (ini.ReadString(section, key, kAbsent) != Expected(values, section, key))
    Fail("the value of a name", "[" + Quoted(section) + "] " + Quoted(key));
}

void CheckFile(const std::string& path, const std::string& bytes) {
  const Reading reading = ExpectedReading(bytes);
  const Values& values = reading.values;
  const IniFile ini(path);
  // The names are sampled evenly, so that those beyond the limit are asked for too.
  const std::size_t stride = reading.names.size() / kMostQueriedNames + 1;
  for (std::size_t i = 0; i < reading.names.size(); i += stride) {
    const auto& [section, key] = reading.names[i];
    CheckName(ini, values, section, key);
    CheckName(ini, values, Lower(section), Lower(key));
    CheckName(ini, values, Lower(section), key);
    CheckName(ini, values, OtherCaseAbove127(section), OtherCaseAbove127(key));
    CheckName(ini, values, section, key + "x");
  }
  CheckName(ini, values, "ACCOUNT", "Account");
  CheckName(ini, values, "CLIENT", "AuthCode");
}

}  // namespace
}  // namespace pellmoray::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellmoray::fuzz;
  static MemoryFile file;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  file.Replace(bytes);
  CheckFile(file.Path(), bytes);
  return 0;
}
