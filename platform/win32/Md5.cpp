// Password digest of the update request, from the system's BCrypt provider.

#include <windows.h>
// windows.h first: bcrypt.h builds on its types.
#include <bcrypt.h>

#include <cstdint>
#include <string>

#include "platform/Error.h"
#include "platform/System.h"

namespace pellmoray {

namespace {

constexpr ULONG kDigestBytes = 16;

// Closes the provider and the hash object on every way out, the failing ones included.
struct Md5Handles {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  Md5Handles() = default;
  Md5Handles(const Md5Handles&) = delete;
  Md5Handles& operator=(const Md5Handles&) = delete;
  ~Md5Handles() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

void AppendHex(std::string& text, std::uint8_t byte) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  text += kHexDigits[byte >> 4];
  text += kHexDigits[byte & 0x0F];
}

void Check(NTSTATUS status) {
  // Only a system without its MD5 provider fails here; no digest is better than a wrong one.
  if (BCRYPT_SUCCESS(status)) return;
  std::string text = "MD5-Fehler 0x";
  for (int shift = 24; shift >= 0; shift -= 8)
    AppendHex(text, static_cast<std::uint8_t>(static_cast<ULONG>(status) >> shift));
  throw Error(text);
}

std::string HexOf(const std::uint8_t (&digest)[kDigestBytes]) {
  std::string hex;
  hex.reserve(2 * kDigestBytes);
  for (const std::uint8_t byte : digest) AppendHex(hex, byte);
  return hex;
}

}  // namespace

std::string Md5Hex(const std::string& bytes) {
  Md5Handles handles;
  Check(BCryptOpenAlgorithmProvider(&handles.algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0));
  Check(BCryptCreateHash(handles.algorithm, &handles.hash, nullptr, 0, nullptr, 0, 0));
  // BCrypt takes a non-const pointer but only reads the input.
  auto* input = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
  Check(BCryptHashData(handles.hash, input, static_cast<ULONG>(bytes.size()), 0));
  std::uint8_t digest[kDigestBytes];
  Check(BCryptFinishHash(handles.hash, digest, kDigestBytes, 0));
  return HexOf(digest);
}

}  // namespace pellmoray
