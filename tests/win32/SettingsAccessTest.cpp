// The rights of pellmoray.ini, which holds the account's password: what INSTALL gives it and
// when the service warns about it. Where the system keeps a file's rights only as far as
// its own file modes can (wine), the warning's rule is tested on access lists in memory.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it builds on.
#include <aclapi.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ServiceHost.h"
#include "platform/win32/SettingsAccess.h"
#include "support/TempDir.h"

namespace pellmoray {
namespace {

// Holds a password line, as the real file does. The CRLF line ends are part of the check: the two
// helpers below write and read in binary mode, so a changed line end would show up as a
// difference.
const std::string kContent = "[ACCOUNT]\r\nAccount=kunde\r\nPasswd=geheim\r\n";

std::string Written(const std::string& path) {
  // The temporary stream is closed at the end of this statement, so the whole content is in the
  // file before the path is returned.
  std::ofstream(path, std::ios::binary) << kContent;
  return path;
}

std::string ContentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<BYTE> Sid(WELL_KNOWN_SID_TYPE type) {
  // The buffer starts at the largest size a SID can have. CreateWellKnownSid then puts the real
  // length into size, and the buffer is cut to it: SYSTEM, S-1-5-18, takes 12 bytes, the
  // administrators' S-1-5-32-544 takes 16.
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = SECURITY_MAX_SID_SIZE;
  CreateWellKnownSid(type, nullptr, sid.data(), &size);
  sid.resize(size);
  return sid;
}

struct Grant {
  WELL_KNOWN_SID_TYPE group;
  ACCESS_MASK rights;
};

// An access list with exactly these entries; the caller frees it with LocalFree.
PACL ListOf(const std::vector<Grant>& grants) {
  // The entries below hold bare pointers into these buffers, so sids has to live until
  // SetEntriesInAclA has returned. The list it builds carries its own copies.
  std::vector<std::vector<BYTE>> sids;
  for (const Grant& grant : grants) sids.push_back(Sid(grant.group));
  std::vector<EXPLICIT_ACCESSA> entries;
  for (std::size_t i = 0; i < grants.size(); ++i) {
    EXPLICIT_ACCESSA entry{};
    entry.grfAccessPermissions = grants[i].rights;
    entry.grfAccessMode = SET_ACCESS;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    // With TRUSTEE_IS_SID this field carries a pointer to the SID and not a name, hence the cast.
    entry.Trustee.ptstrName = reinterpret_cast<char*>(sids[i].data());
    entries.push_back(entry);
  }
  // Stays null when the list cannot be built. A null list means access for everyone, so a caller
  // has to tell the two apart, as the test below does with its assertion.
  PACL acl = nullptr;
  SetEntriesInAclA(static_cast<ULONG>(entries.size()), entries.data(), nullptr, &acl);
  return acl;
}

// Lets everyone do anything with the file: no access list at all.
bool OpenToEveryone(const std::string& path) {
  SECURITY_DESCRIPTOR descriptor{};
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  // TRUE with a null pointer says that the list is present but null, which grants everyone full
  // access. An empty list would do the opposite and let nobody in.
  SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
  const HANDLE file =
      CreateFileA(path.c_str(), READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // Replacing the list needs WRITE_DAC on the handle, which is why the file was opened with that
  // right and not for reading or writing data.
  const bool set = SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, &descriptor);
  CloseHandle(file);
  return set;
}

// What the file's list grants SYSTEM: "full", "partial" or "none".
std::string SystemRights(const std::string& path) {
  // GetNamedSecurityInfoA points acl into the descriptor's memory. Only the descriptor is freed,
  // and not before the loop is done with the entries.
  PACL acl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &acl, nullptr, &descriptor) != ERROR_SUCCESS)
    return "(unreadable)";
  std::vector<BYTE> system = Sid(WinLocalSystemSid);
  std::string rights = "none";
  // A file without a list skips the loop and gives "none", because no entry names SYSTEM, although
  // such a file is open to everyone.
  for (DWORD i = 0; acl != nullptr && i < acl->AceCount; ++i) {
    void* entry = nullptr;
    GetAce(acl, i, &entry);
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    // The type is checked first, since the cast only fits an allowing entry. SidStart is the first
    // part of a SID that lies inside the entry, so its address serves as the SID to compare.
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
        !EqualSid(const_cast<DWORD*>(&allowed->SidStart), system.data()))
      continue;
    // Full access may be stored as the complete set of file rights or as the single generic bit,
    // so either counts. The mask test compares against all the bits, because a nonzero result
    // alone would also accept plain read access.
    rights =
        ((allowed->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS || (allowed->Mask & GENERIC_ALL) != 0)
            ? "full"
            : "partial";
  }
  LocalFree(descriptor);
  return rights;
}

// The file is opened to everyone first and the warning is checked, so that the empty warning
// afterwards can only come from the protection. SYSTEM must keep full access.
TEST(SettingsAccessTest, ProtectionTakesOrdinaryUsersOffAndLeavesTheContentAsItWas) {
  test::TempDir folder;
  const std::string path = Written(folder / "pellmoray.ini");
  ASSERT_TRUE(OpenToEveryone(path));
  ASSERT_NE(SettingsExposureWarning(path).find(" Jeder"), std::string::npos);
  EXPECT_EQ(ProtectSettingsFile(path), 0u);
  EXPECT_EQ(SettingsExposureWarning(path), "");
  EXPECT_EQ(SystemRights(path), "full");
  EXPECT_EQ(ContentOf(path), kContent);
}

// A return of 0 means success here too. The attributes are queried because a call that created an
// empty file would otherwise go unnoticed.
TEST(SettingsAccessTest, MissingFileIsNoErrorAndIsNotMade) {
  test::TempDir folder;
  EXPECT_EQ(ProtectSettingsFile(folder / "pellmoray.ini"), 0u);
  EXPECT_EQ(GetFileAttributesA((folder / "pellmoray.ini").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(SettingsExposureWarning(folder / "pellmoray.ini"), "");
}

struct ExposureCase {
  const char* name;
  std::vector<Grant> grants;
  // When true, grants is ignored and the rule is given a null list.
  bool noList;
  const char* groups;  // named in the warning; empty: no warning
};

void PrintTo(const ExposureCase& c, std::ostream* os) {
  *os << c.name;
}

class ExposureTest : public ::testing::TestWithParam<ExposureCase> {};

TEST_P(ExposureTest, WarnsWhenOrdinaryUsersMayRead) {
  const ExposureCase& c = GetParam();
  const std::string path = "C:\\Dienste\\pellmoray.ini";
  PACL acl = c.noList ? nullptr : ListOf(c.grants);
  // Only a case with noList may go on with a null pointer. Otherwise a list that could not be
  // built would be tested as one that lets everyone in.
  ASSERT_TRUE(c.noList || acl != nullptr);
  // The whole text is compared, with the path in it twice. The umlauts are single bytes, E4 and
  // FC; the letters after them, l and r, are no hexadecimal digits, so the escapes end where they
  // should.
  const std::string expected = *c.groups == '\0'
                                   ? ""
                                   : "Die Datei " + path +
                                         " enth\xE4lt das Passwort des Accounts und ist f\xFCr " +
                                         c.groups + " lesbar. Abhilfe: icacls \"" + path +
                                         "\" /inheritance:r /grant:r *S-1-5-18:F *S-1-5-32-544:F";
  EXPECT_EQ(ExposureWarning(path, acl), expected);
  // LocalFree accepts the null pointer of the case without a list.
  LocalFree(acl);
}

constexpr Grant kSystem{WinLocalSystemSid, GENERIC_ALL};
constexpr Grant kAdministrators{WinBuiltinAdministratorsSid, GENERIC_ALL};

// Read access counts whether it comes as a generic right, as FILE_READ_DATA alone or as part of
// full access. Reading attributes does not reveal the content, so it gives no warning. Several
// groups are joined with a comma, Jeder first. The names become parts of test names, so they must
// be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Rights, ExposureTest,
    ::testing::Values(
        ExposureCase{"SystemAndAdministratorsOnly", {kSystem, kAdministrators}, false, ""},
        ExposureCase{"EveryoneReads", {kSystem, {WinWorldSid, GENERIC_READ}}, false, "Jeder"},
        ExposureCase{"AuthenticatedUsersRead",
                     {kSystem, {WinAuthenticatedUserSid, FILE_READ_DATA}},
                     false,
                     "Authentifizierte Benutzer"},
        ExposureCase{"UsersHaveFullAccess",
                     {kAdministrators, {WinBuiltinUsersSid, GENERIC_ALL}},
                     false,
                     "Benutzer"},
        ExposureCase{"UsersMayOnlyReadAttributes",
                     {kSystem, {WinBuiltinUsersSid, FILE_READ_ATTRIBUTES}},
                     false,
                     ""},
        ExposureCase{"TwoGroupsRead",
                     {{WinWorldSid, FILE_GENERIC_READ}, {WinBuiltinUsersSid, FILE_GENERIC_READ}},
                     false,
                     "Jeder, Benutzer"},
        ExposureCase{
            "NoListLetsEveryoneIn", {}, true, "Jeder, Authentifizierte Benutzer, Benutzer"}),
    [](const ::testing::TestParamInfo<ExposureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace pellmoray
