#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/Switches.h"

namespace pellmoray {
namespace {

struct SwitchCase {
  std::vector<const char*> args;  // after the program name
  ServiceAction action;
  bool silent;
};

class SwitchesTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchesTest, ReadsTheCommandLine) {
  std::vector<const char*> argv{"PellmorayD"};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  const Switches s = ParseSwitches(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(s.action, GetParam().action);
  EXPECT_EQ(s.silent, GetParam().silent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchesTest,
    ::testing::Values(SwitchCase{{}, ServiceAction::Run, false},
                      SwitchCase{{"-install"}, ServiceAction::Install, false},
                      SwitchCase{{"/INSTALL"}, ServiceAction::Install, false},
                      SwitchCase{{"/Silent", "-uninstall"}, ServiceAction::Uninstall, true},
                      SwitchCase{{"-uNiNsTaLl", "x", "/silent"}, ServiceAction::Uninstall, true},
                      SwitchCase{{"install"}, ServiceAction::Run, false},
                      SwitchCase{{"--install", "-installed"}, ServiceAction::Run, false},
                      SwitchCase{{"-UNINSTALL", "/install"}, ServiceAction::Install, false},
                      SwitchCase{{"-silent"}, ServiceAction::Run, true},
                      SwitchCase{{"/check"}, ServiceAction::Check, false},
                      SwitchCase{{"-CHECK", "-uninstall"}, ServiceAction::Uninstall, false},
                      SwitchCase{{"-Help", "-install"}, ServiceAction::Help, false},
                      SwitchCase{{"-version", "/check"}, ServiceAction::Version, false},
                      SwitchCase{{"-help", "/VERSION"}, ServiceAction::Help, false},
                      SwitchCase{{"-?", "--help", "check"}, ServiceAction::Run, false}));

TEST(SwitchesProgramName, IsNeverASwitch) {
  const char* argv[] = {"/install"};
  EXPECT_EQ(ParseSwitches(1, argv).action, ServiceAction::Run);
}

}  // namespace
}  // namespace pellmoray
