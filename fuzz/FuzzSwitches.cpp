// The command line as arbitrary arguments (cut at zero bytes, the first one being the
// program's name), checked against the rule restated with the C library's case folding.
#include <strings.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "platform/PrivateSwitches.h"
#include "service/Switches.h"

namespace pellmoray::fuzz {
namespace {

// Caps the arguments made from one input; whatever follows the 64th is dropped, which also keeps
// the count well within int.
constexpr std::size_t kMostArguments = 64;

// Has to list the same names that CheckSwitches tests one by one: a name absent here would make
// the expected result count its switch as unknown.
constexpr const char* kNames[] = {"HELP", "VERSION", "INSTALL", "UNINSTALL", "CHECK", "SILENT"};

// strcasecmp folds only A to Z in the C locale the fuzzer runs in.
bool IsSwitch(const std::string& argument, const char* name) {
  // The double dash is tested first, since "--help" also starts with a single one and would leave
  // "-help" to compare. A doubled slash gets no such treatment, so "//help" is no switch.
  const std::size_t prefix = argument.starts_with("--")                               ? 2
                             : argument.starts_with('-') || argument.starts_with('/') ? 1
                                                                                      : 0;
  // The whole remainder must match: "/Help" passes, while "-helpme", a bare "-" and an unprefixed
  // "help" do not.
  return prefix > 0 && strcasecmp(argument.c_str() + prefix, name) == 0;
}

bool IsAnySwitch(const std::string& argument) {
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [&](const char* name) { return IsSwitch(argument, name); });
}

std::vector<std::string> Arguments(const std::string& bytes) {
  std::vector<std::string> arguments;
  // The test is <=, so an empty input still yields one empty argument as the program's name, and a
  // closing zero byte adds an empty last argument.
  for (std::size_t start = 0; start <= bytes.size() && arguments.size() < kMostArguments;) {
    const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
    arguments.push_back(bytes.substr(start, end - start));
    // Steps over the zero byte; after the last piece this is size + 1, which ends the loop.
    start = end + 1;
  }
  return arguments;
}

void CheckSwitches(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv;
  // The pointers borrow from arguments, which must stay unchanged while argv is in use.
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  const Switches switches = ParseSwitches(static_cast<int>(argv.size()), argv.data());
  bool help = false, version = false, install = false, uninstall = false, check = false,
       silent = false;
  std::vector<std::string> unknown;
  // The lookup child's switch hands the rest of the line to the child.
  for (std::size_t i = 1; i < arguments.size() && arguments[i] != kLookupSwitch; ++i) {
    if (!IsAnySwitch(arguments[i])) unknown.push_back(arguments[i]);
    help = help || IsSwitch(arguments[i], "HELP");
    version = version || IsSwitch(arguments[i], "VERSION");
    install = install || IsSwitch(arguments[i], "INSTALL");
    uninstall = uninstall || IsSwitch(arguments[i], "UNINSTALL");
    check = check || IsSwitch(arguments[i], "CHECK");
    silent = silent || IsSwitch(arguments[i], "SILENT");
  }
  // Rank decides, not position: "/check --uninstall" expects Uninstall. Silent is no action, so
  // "-silent" alone leaves Run.
  const ServiceAction action = help        ? ServiceAction::Help
                               : version   ? ServiceAction::Version
                               : install   ? ServiceAction::Install
                               : uninstall ? ServiceAction::Uninstall
                               : check     ? ServiceAction::Check
                                           : ServiceAction::Run;
  Require(switches.action == action, "the action of the switches");
  Require(switches.silent == silent, "the silent switch");
  // Comparing the vectors also checks order, duplicates and empty arguments.
  Require(switches.unknown == unknown, "the arguments that name no switch");
}

}  // namespace
}  // namespace pellmoray::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellmoray::fuzz;
  CheckSwitches(Arguments(std::string(reinterpret_cast<const char*>(data), size)));
  return 0;
}
