#include "service/Switches.h"

#include <iterator>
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
  // In the order of precedence: the first one present decides.
  constexpr struct {
    const char* name;
    ServiceAction action;
  } kActions[] = {{"HELP", ServiceAction::Help},
                  {"VERSION", ServiceAction::Version},
                  {"INSTALL", ServiceAction::Install},
                  {"UNINSTALL", ServiceAction::Uninstall},
                  {"CHECK", ServiceAction::Check}};
  bool present[std::size(kActions)] = {};
  Switches result;
  for (int i = 1; i < argc; ++i) {
    const std::string name = SwitchName(argv[i]);
    for (std::size_t a = 0; a < std::size(kActions); ++a)
      present[a] = present[a] || name == kActions[a].name;
    result.silent = result.silent || name == "SILENT";
  }
  for (std::size_t a = 0; a < std::size(kActions); ++a) {
    if (present[a]) {
      result.action = kActions[a].action;
      break;
    }
  }
  return result;
}

}  // namespace pellmoray
