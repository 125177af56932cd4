#pragma once
// The command line of PellmorayD: install, remove or run the service.

namespace pellmoray {

enum class ServiceAction { Run, Install, Uninstall };

struct Switches {
  ServiceAction action = ServiceAction::Run;
  bool silent = false;  // no success message after install or uninstall
};

/// Reads the switches INSTALL, UNINSTALL and SILENT from the arguments after the program
/// name: an argument counts when it starts with "-" or "/" and the rest matches ignoring
/// case. INSTALL wins over UNINSTALL; every other argument is ignored.
Switches ParseSwitches(int argc, const char* const* argv);

}  // namespace pellmoray
