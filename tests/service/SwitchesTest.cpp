/*
 * Feeds a table of command lines to ParseSwitches and compares the action, the silent flag and the
 * list of unknown words. A row holds the words after the program name; the test body puts a
 * program name in front, so that the parser sees an ordinary argv. A separate test uses a program
 * name that looks like a switch and expects it to be skipped.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "service/Switches.h"

namespace pellmoray {
namespace {

struct SwitchCase {
  const char* name;
  std::vector<const char*> args;  // after the program name
  ServiceAction action;
  bool silent;
  std::vector<std::string> unknown;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SwitchCase.
void PrintTo(const SwitchCase& c, std::ostream* out) {
  *out << c.name;
}

class SwitchesTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchesTest, ReadsTheCommandLine) {
  // Unlike main's argv, this one has no null pointer at its end, so the parser has to stop by the
  // count it is given.
  std::vector<const char*> argv{"PellmorayD"};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const Switches s = ParseSwitches(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(s.action, GetParam().action);
  EXPECT_EQ(s.silent, GetParam().silent);
  EXPECT_EQ(s.unknown, GetParam().unknown);
}

using enum ServiceAction;

// The empty first argument leaves the suite without a name prefix. Where two actions meet, the
// winner comes first in some rows and last in others, so precedence decides and not position. A
// near miss is listed as unknown with its prefix intact. In LookupSwitchEndsTheSwitches the -check
// before the lookup switch still counts, while the -install after it is neither obeyed nor listed.
INSTANTIATE_TEST_SUITE_P(
    , SwitchesTest,
    ::testing::Values(
        SwitchCase{"NoArgument", {}, Run, false, {}},
        SwitchCase{"Install", {"-install"}, Install, false, {}},
        SwitchCase{"SlashInCapitals", {"/INSTALL"}, Install, false, {}},
        SwitchCase{"SilentBeforeUninstall", {"/Silent", "-uninstall"}, Uninstall, true, {}},
        SwitchCase{
            "MixedCaseAndAPlainWord", {"-uNiNsTaLl", "x", "/silent"}, Uninstall, true, {"x"}},
        SwitchCase{"WordWithoutPrefix", {"install"}, Run, false, {"install"}},
        SwitchCase{"TwoDashes", {"--install"}, Install, false, {}},
        SwitchCase{"TwoDashesAnyCase", {"--Check", "--SILENT"}, Check, true, {}},
        SwitchCase{"TwoDashesEverySwitch", {"--uninstall", "--version", "--help"}, Help, false, {}},
        SwitchCase{
            "NearMisses",
            {"-installed", "---install", "//install", "-/install", "/-install", "--", "-", "/"},
            Run,
            false,
            {"-installed", "---install", "//install", "-/install", "/-install", "--", "-", "/"}},
        SwitchCase{"InstallWinsOverUninstall", {"-UNINSTALL", "/install"}, Install, false, {}},
        SwitchCase{"SilentAlone", {"-silent"}, Run, true, {}},
        SwitchCase{"Check", {"/check"}, Check, false, {}},
        SwitchCase{"UninstallWinsOverCheck", {"-CHECK", "-uninstall"}, Uninstall, false, {}},
        SwitchCase{"HelpWinsOverInstall", {"-Help", "-install"}, Help, false, {}},
        SwitchCase{"VersionWinsOverCheck", {"-version", "/check"}, Version, false, {}},
        SwitchCase{"HelpWinsOverVersion", {"-help", "/VERSION"}, Help, false, {}},
        SwitchCase{"UnknownBesideHelp", {"-?", "--help", "check"}, Help, false, {"-?", "check"}},
        SwitchCase{"UnknownOnly", {"-foo", "--bar", "/baz"}, Run, false, {"-foo", "--bar", "/baz"}},
        // The lookup child's own command line: neither its switch nor its host is the user's.
        SwitchCase{"LookupChild", {"--pellmoray-lookup-ipv4", "localhost"}, Run, false, {}},
        SwitchCase{"LookupSwitchEndsTheSwitches",
                   {"-check", "--pellmoray-lookup-ipv4", "-install"},
                   Check,
                   false,
                   {}},
        SwitchCase{"LookupSwitchOnlyAsTheChildSpellsIt",
                   {"--PELLMORAY-LOOKUP-IPV4"},
                   Run,
                   false,
                   {"--PELLMORAY-LOOKUP-IPV4"}}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.name); });

// With a count of 1 there is nothing after the program name, so the action stays at Run.
TEST(SwitchesProgramName, IsNeverASwitch) {
  const char* argv[] = {"/install"};
  EXPECT_EQ(ParseSwitches(1, argv).action, ServiceAction::Run);
  EXPECT_TRUE(ParseSwitches(1, argv).unknown.empty());
}

}  // namespace
}  // namespace pellmoray
