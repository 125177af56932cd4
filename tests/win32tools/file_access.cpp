// Prints a file's access list: what the end-to-end runs need and wine's icacls lacks.
//   file_access PATH
// Output: "protected" or "inherits" (whether entries of the folder reach the file), then one
// "allow|deny SID RIGHTS" line per entry, the SID as S-1-..., the rights in hexadecimal;
// "no list" where the file has none (everyone may do anything).
#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>

namespace {

void PrintEntry(void* entry) {
  const auto* header = static_cast<const ACE_HEADER*>(entry);
  const char* kind = header->AceType == ACCESS_ALLOWED_ACE_TYPE  ? "allow"
                     : header->AceType == ACCESS_DENIED_ACE_TYPE ? "deny"
                                                                 : nullptr;
  if (kind == nullptr) {
    std::printf("other type %u\n", header->AceType);
    return;
  }
  // Allowed and denied entries share their layout.
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
  char* sid = nullptr;
  if (!ConvertSidToStringSidA(&allowed->SidStart, &sid)) {
    std::printf("%s (unreadable SID) 0x%lx\n", kind, allowed->Mask);
    return;
  }
  std::printf("%s %s 0x%lx\n", kind, sid, allowed->Mask);
  LocalFree(sid);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: file_access PATH\n");
    return 2;
  }
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (const DWORD error = GetNamedSecurityInfoA(argv[1], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                                nullptr, nullptr, &acl, nullptr, &descriptor);
      error != ERROR_SUCCESS) {
    std::fprintf(stderr, "cannot read the rights of %s: %lu\n", argv[1], error);
    return 1;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  std::printf("%s\n", (control & SE_DACL_PROTECTED) != 0 ? "protected" : "inherits");
  if (acl == nullptr) std::printf("no list\n");
  for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
    void* entry = nullptr;
    if (GetAce(acl, i, &entry)) PrintEntry(entry);
  }
  LocalFree(descriptor);
  return 0;
}
