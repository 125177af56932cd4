#pragma once
// The command line of PellmorayD: install, remove, check or run the service.

namespace pellmoray {

enum class ServiceAction { Run, Install, Uninstall, Check, Help, Version };

struct Switches {
  ServiceAction action = ServiceAction::Run;
  bool silent = false;  // no success message after install or uninstall
};

/// Reads the switches from the arguments after the program name: an argument counts when it
/// starts with "-" or "/" and the rest matches ignoring case. HELP wins over VERSION, which
/// wins over INSTALL, then UNINSTALL, then CHECK; every other argument is ignored.
Switches ParseSwitches(int argc, const char* const* argv);

}  // namespace pellmoray
