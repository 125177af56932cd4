#pragma once
// pellmoray.ini holds the account's password: the Windows form of a file only its owner reads.
#include <windows.h>

#include <string>

namespace pellmoray {

/// Gives the file an access list of its own, not inherited from its folder: full access for
/// the system account and the administrators, none for anyone else. The file's content is
/// left alone. Returns 0, also when there is no such file, or the system's error code.
unsigned long ProtectSettingsFile(const std::string& path);

/// The warning for the file at path with this access list (nullptr: no list, which lets
/// everyone in): which of Everyone, Authenticated Users and Users may read it, and how to
/// mend that; empty when none of them may.
std::string ExposureWarning(const std::string& path, const ACL* acl);

}  // namespace pellmoray
