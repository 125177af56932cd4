/*
 * Opens the settings file anew through IniFile and turns its Cut flag into a German warning naming
 * the path.
 */
#include "service/StartWarnings.h"

#include "platform/IniFile.h"

namespace pellmoray {

std::string SettingsCutWarning(const std::string& settingsPath) {
  if (!IniFile(settingsPath).Cut()) return {};
  return "Die Datei " + settingsPath +
         " ist zu gro\xDF: gelesen werden nur ihr erstes MiB und ihre ersten 1024 Schl\xFCssel, "
         "der Rest bleibt unbeachtet.";
}

}  // namespace pellmoray
