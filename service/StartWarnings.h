#pragma once
#include <string>

namespace pellmoray {

/// The warning for a settings file longer than the reader takes (its first MiB and 1024
/// keys), so that settings past the cut do not vanish unnoticed; empty when it is whole.
std::string SettingsCutWarning(const std::string& settingsPath);

}  // namespace pellmoray
