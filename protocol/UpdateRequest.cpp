// The registration line sent on the update connection: plain pairs, shifted, ended by LF.

#include "protocol/UpdateRequest.h"

#include "d6tools/TextRoutines.h"
#include "platform/System.h"

namespace pellmoray {
namespace {

// Draws at or above the largest multiple of 25 below 2^32 are drawn again, so that every
// shift is equally likely.
constexpr std::uint64_t kShiftCount = 25;
constexpr std::uint32_t kFairDrawLimit =
    static_cast<std::uint32_t>((std::uint64_t{1} << 32) - (std::uint64_t{1} << 32) % kShiftCount);

void AppendPair(std::string& request, const char* key, const std::string& value) {
  request += '&';
  request += key;
  request += '=';
  request += value;
}

// An option shorter than its least meaningful value stays off the line, key included.
void AppendPairIfLonger(std::string& request, const char* key, const std::string& value,
                        std::size_t minimumExcluded) {
  if (value.size() > minimumExcluded) AppendPair(request, key, value);
}

}  // namespace

int ShiftGenerator::Next() {
  std::uint32_t draw = 0;
  do {
    // xorshift32: its cycle holds every non-zero state, so the loop always ends.
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    draw = state_;
  } while (draw >= kFairDrawLimit);
  return static_cast<int>(draw % kShiftCount) + 1;
}

ShiftGenerator& ProgramShiftGenerator() {
  static ShiftGenerator generator;
  return generator;
}

std::string ScrambleText(const std::string& text, ShiftGenerator& generator) {
  const int shift = generator.Next();
  std::string result = text;
  for (char& c : result) {
    c = static_cast<char>((static_cast<unsigned char>(c) + shift) & 0xFF);
  }
  return result;
}

std::string ScrambleText(const std::string& text) {
  return ScrambleText(text, ProgramShiftGenerator());
}

std::string BuildPlainRequest(const UpdateRequestFields& fields) {
  std::string request = "AuthCode=" + fields.AuthCode;
  AppendPair(request, "Account", fields.Account);
  AppendPair(request, "Domain", fields.Domain);
  AppendPair(request, "Passwd", Md5Hex(fields.Passwd));
  AppendPair(request, "Expire", IntToText(static_cast<std::uint32_t>(fields.Expire)) + "M");
  AppendPairIfLonger(request, "ExpireIP", fields.ExpireIP, 6);
  AppendPairIfLonger(request, "ExpireURL", fields.ExpireURL, 4);
  AppendPairIfLonger(request, "MX", fields.MX, 3);
  AppendPairIfLonger(request, "MXbak", fields.MXbak, 3);
  AppendPairIfLonger(request, "sub", fields.SubList, 2);
  AppendPair(request, "Notify", IntToText(fields.Notify));
  AppendPair(request, "Notify2", fields.Notify2);
  AppendPair(request, "ec", IntToText(static_cast<std::uint32_t>(fields.UpdateErrors)));
  AppendPair(request, "ec2", IntToText(static_cast<std::uint32_t>(fields.QueryErrors)));
  AppendPair(request, "build", ReplaceText(fields.FileVersion, ".", ""));
  return request;
}

std::string BuildWireRequest(const UpdateRequestFields& fields, ShiftGenerator& generator) {
  // The line feed stays unshifted: it is how the server finds the end of the line.
  return ScrambleText(BuildPlainRequest(fields), generator) + '\n';
}

}  // namespace pellmoray
