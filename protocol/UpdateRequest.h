#pragma once
#include <cstdint>
#include <string>

namespace pellmoray {

/// The one pseudo-random generator of the program. It starts from a fixed seed, so the
/// n-th request of every run carries the same shift.
class ShiftGenerator {
 public:
  /// A shift drawn uniformly from 1 to 25.
  int Next();

 private:
  std::uint32_t state_ = 0x5EED1234u;
};

/// The generator that the program's requests draw from.
ShiftGenerator& ProgramShiftGenerator();

/// Adds one shift (drawn once per call, also for an empty text) to every byte, modulo 256.
std::string ScrambleText(const std::string& text, ShiftGenerator& generator);
std::string ScrambleText(const std::string& text);

/// What an update request carries.
struct UpdateRequestFields {
  std::string AuthCode;
  std::string Account;
  std::string Domain;
  std::string Passwd;  // plain; only its MD5 digest goes into the request
  std::int32_t Expire = 0;
  std::string ExpireIP;
  std::string ExpireURL;
  std::string MX;
  std::string MXbak;
  std::string SubList;
  std::uint8_t Notify = 0;
  std::string Notify2;
  std::int32_t UpdateErrors = 0;
  std::int32_t QueryErrors = 0;
  std::string FileVersion;  // "3.0.0.176"; the request carries it without dots
};

/// The plain request: key=value pairs joined by "&", values byte for byte.
std::string BuildPlainRequest(const UpdateRequestFields& fields);
/// The wire form: the scrambled plain request followed by one unscrambled line feed.
std::string BuildWireRequest(const UpdateRequestFields& fields, ShiftGenerator& generator);

}  // namespace pellmoray
