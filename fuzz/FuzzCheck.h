#pragma once
// A broken property ends the run at once, so that libFuzzer keeps the input as a finding.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace pellmoray::fuzz {

/// Ends the run with the broken property and the input's details.
[[noreturn]] inline void Fail(const char* property, const std::string& detail = "") {
  std::fprintf(stderr, "property broken: %s\n%s\n", property, detail.c_str());
  std::abort();
}

inline void Require(bool holds, const char* property) {
  if (!holds) Fail(property);
}

/// The bytes as a C string literal, so that a finding can be pasted into a test; a long
/// text shows its start and its length (the whole input is in libFuzzer's crash file).
inline std::string Quoted(const std::string& bytes) {
  constexpr std::size_t kShown = 160;
  std::string out = "\"";
  for (const unsigned char c : bytes.substr(0, kShown)) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X\"\"", c);
      out += escape;
    }
  }
  out += "\"";
  if (bytes.size() > kShown) out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

}  // namespace pellmoray::fuzz
