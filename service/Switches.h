#pragma once
// The command line of PellmorayD: install, remove, check or run the service.
#include <string>
#include <vector>

namespace pellmoray {

enum class ServiceAction { Run, Install, Uninstall, Check, Help, Version };

struct Switches {
  ServiceAction action = ServiceAction::Run;
  bool silent = false;               // no success message after install or uninstall
  std::vector<std::string> unknown;  // arguments that name no switch, in their order
};

/// Reads the switches from the arguments after the program name: an argument counts when it
/// starts with "-", "--" or "/" and the rest matches ignoring case. HELP wins over VERSION,
/// which wins over INSTALL, then UNINSTALL, then CHECK. Every other argument is ignored and
/// listed in unknown, except a private switch of the program's own children and what
/// follows it.
Switches ParseSwitches(int argc, const char* const* argv);

}  // namespace pellmoray
