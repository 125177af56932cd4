#include "platform/win32/SettingsAccess.h"

#include <windows.h>
// After windows.h, which they build on.
#include <aclapi.h>

#include <string>
#include <vector>

#include "platform/ServiceHost.h"

namespace pellmoray {

namespace {

struct Group {
  WELL_KNOWN_SID_TYPE sid;
  const char* name;  // as the German system names it
};

// Groups that take in ordinary users of the machine.
constexpr Group kEveryoneGroups[] = {{WinWorldSid, "Jeder"},
                                     {WinAuthenticatedUserSid, "Authentifizierte Benutzer"},
                                     {WinBuiltinUsersSid, "Benutzer"}};

constexpr ACCESS_MASK kReadRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;

std::vector<BYTE> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = SECURITY_MAX_SID_SIZE;
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
  sid.resize(size);
  return sid;
}

// Whether an entry of the list lets the group read the file's content. A denying entry is
// not weighed against it: the warning errs on the side of telling.
bool GrantsRead(const ACL& acl, const std::vector<BYTE>& sid) {
  for (DWORD i = 0; i < acl.AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(const_cast<ACL*>(&acl), i, &entry)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
      continue;
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kReadRights) != 0 &&
        EqualSid(const_cast<DWORD*>(&allowed->SidStart), const_cast<BYTE*>(sid.data())))
      return true;
  }
  return false;
}

}  // namespace

unsigned long ProtectSettingsFile(const std::string& path) {
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND ? 0 : error;
  }
  std::vector<BYTE> system = WellKnownSid(WinLocalSystemSid);
  std::vector<BYTE> administrators = WellKnownSid(WinBuiltinAdministratorsSid);
  if (system.empty() || administrators.empty()) return GetLastError();
  EXPLICIT_ACCESSA entries[2] = {};
  std::vector<BYTE>* sids[2] = {&system, &administrators};
  for (int i = 0; i < 2; ++i) {
    entries[i].grfAccessPermissions = GENERIC_ALL;
    entries[i].grfAccessMode = SET_ACCESS;
    entries[i].grfInheritance = NO_INHERITANCE;
    entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entries[i].Trustee.ptstrName = reinterpret_cast<char*>(sids[i]->data());
  }
  PACL acl = nullptr;
  if (const DWORD error = SetEntriesInAclA(2, entries, nullptr, &acl); error != ERROR_SUCCESS)
    return error;
  // Protected: entries the folder passes down no longer reach the file.
  SECURITY_DESCRIPTOR descriptor{};
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE);
  SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
  DWORD error = ERROR_SUCCESS;
  const HANDLE file = CreateFileA(path.c_str(), READ_CONTROL | WRITE_DAC,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE ||
      !SetKernelObjectSecurity(
          file, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, &descriptor))
    error = GetLastError();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  LocalFree(acl);
  return error;
}

std::string ExposureWarning(const std::string& path, const ACL* acl) {
  std::string groups;
  for (const Group& group : kEveryoneGroups) {
    const std::vector<BYTE> sid = WellKnownSid(group.sid);
    if (sid.empty() || (acl != nullptr && !GrantsRead(*acl, sid))) continue;
    groups += (groups.empty() ? "" : ", ") + std::string(group.name);
  }
  if (groups.empty()) return {};
  return "Die Datei " + path + " enth\xE4lt das Passwort des Accounts und ist f\xFCr " + groups +
         " lesbar. Abhilfe: icacls \"" + path +
         "\" /inheritance:r /grant:r *S-1-5-18:F *S-1-5-32-544:F";
}

// Rights that cannot be read say nothing either way: no warning.
std::string SettingsExposureWarning(const std::string& settingsPath) {
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(settingsPath.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS)
    return {};
  std::string warning = ExposureWarning(settingsPath, acl);
  LocalFree(descriptor);
  return warning;
}

}  // namespace pellmoray
