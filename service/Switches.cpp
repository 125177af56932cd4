#include "service/Switches.h"

#include <string>

#include "d6tools/TextRoutines.h"

namespace pellmoray {
namespace {

// The switch name without its prefix, upper-cased; empty for a plain argument.
std::string SwitchName(const char* arg) {
  if (arg == nullptr || (arg[0] != '-' && arg[0] != '/')) return "";
  return UpperCaseAscii(arg + 1);
}

}  // namespace

Switches ParseSwitches(int argc, const char* const* argv) {
  bool install = false;
  bool uninstall = false;
  Switches result;
  for (int i = 1; i < argc; ++i) {
    const std::string name = SwitchName(argv[i]);
    install = install || name == "INSTALL";
    uninstall = uninstall || name == "UNINSTALL";
    result.silent = result.silent || name == "SILENT";
  }
  if (install) {
    result.action = ServiceAction::Install;
  } else if (uninstall) {
    result.action = ServiceAction::Uninstall;
  }
  return result;
}

}  // namespace pellmoray
