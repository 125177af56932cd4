// pellmoray.ini holds the account's password, so only its owner may read it.
#include <sys/stat.h>

#include "platform/ServiceHost.h"

namespace pellmoray {

namespace {

// Three octal digits after a fixed 0, owner first: mode 0640 gives 6, 4, 0 and so "0640".
std::string OctalMode(mode_t mode) {
  std::string text = "0";
  for (int shift = 6; shift >= 0; shift -= 3)
    text += static_cast<char>('0' + ((mode >> shift) & 7));
  return text;
}

}  // namespace

std::string SettingsExposureWarning(const std::string& settingsPath) {
  struct stat st {};
  // An empty result means no warning; stat follows symbolic links, so the target's mode counts.
  if (::stat(settingsPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // One group or other bit suffices: 0640 leaves 0040 and warns, 0600 leaves 0.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) == 0) return {};
  return "Die Datei " + settingsPath +
         " enth\xE4lt das Passwort des Accounts und ist f\xFCr Gruppe oder andere les- oder "
         "schreibbar (Rechte " +
         OctalMode(st.st_mode & 0777) + "). Abhilfe: chmod 600 " + settingsPath;
}

}  // namespace pellmoray
