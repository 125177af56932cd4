#include "service/Switches.h"

#include <iterator>
#include <string>

#include "d6tools/TextRoutines.h"
#include "platform/PrivateSwitches.h"

namespace pellmoray {
namespace {

// The switch name without its prefix, upper-cased; empty for a plain argument.
std::string SwitchName(const std::string& arg) {
  if (arg.starts_with("--")) return UpperCaseAscii(arg.substr(2));
  if (arg.starts_with('-') || arg.starts_with('/')) return UpperCaseAscii(arg.substr(1));
  return "";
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
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    const std::string arg = argv[i];
    // The lookup child's command line: the rest is the child's, not the user's.
    if (arg == kLookupSwitch) break;
    const std::string name = SwitchName(arg);
    bool known = name == "SILENT";
    for (std::size_t a = 0; a < std::size(kActions); ++a) {
      if (name == kActions[a].name) present[a] = known = true;
    }
    result.silent = result.silent || name == "SILENT";
    if (!known) result.unknown.push_back(arg);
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
