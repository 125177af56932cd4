#pragma once
// One row of a settings-reader table: a file, the value asked for and what comes back.
#include <ostream>
#include <string>

namespace pellmoray::test {

/// What ReadString gives in the tables for a key that is absent.
inline constexpr const char* kAbsent = "<absent>";

struct IniCase {
  const char* name;
  std::string file;
  std::string section;
  std::string key;
  std::string expected;
};

/// Names the case in test listings instead of dumping its bytes.
inline void PrintTo(const IniCase& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace pellmoray::test
