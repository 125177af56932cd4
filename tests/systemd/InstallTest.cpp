// Installing and removing the unit in a private unit folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/ServiceHost.h"
#include "platform/System.h"
#include "support/TempDir.h"

namespace pellmoray {
namespace {

namespace fs = std::filesystem;

struct Output {
  int exitCode;
  std::string out;
  std::string err;
};

// The action has to report failure through its exit code; an exception would leave both captures
// open.
Output Capture(const std::function<int()>& action) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int code = action();
  const std::string out = ::testing::internal::GetCapturedStdout();
  return {code, out, ::testing::internal::GetCapturedStderr()};
}

// Binary mode keeps line ends as they are. A file that cannot be opened gives an empty string, not
// an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Both texts stop after the opening quote; a test appends the system error, the closing quote and
// the line end.
const std::string kInstallFailed =
    "Service \"Pellmoray Daemon\" konnte nicht installiert werden; Fehler: \"";
const std::string kUninstallFailed =
    "Service \"Pellmoray Daemon\" konnte nicht deinstalliert werden; Fehler: \"";

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty path means that the folder could not be made; the test body is then skipped, so
    // nothing is installed.
    ASSERT_FALSE(dir_.Path().empty());
    ::setenv("PELLMORAY_UNIT_DIR", dir_.Path().c_str(), 1);
  }
  // The variable belongs to the whole process, and the folder it names is deleted with the
  // fixture.
  void TearDown() override { ::unsetenv("PELLMORAY_UNIT_DIR"); }

  std::string Unit() const { return dir_ / "PellmorayDaemon.service"; }
  std::string Link() const { return dir_ / "multi-user.target.wants/PellmorayDaemon.service"; }

  test::TempDir dir_;
};

TEST_F(InstallTest, WritesTheUnitAndEnablesIt) {
  const Output r = Capture([] { return InstallService(false); });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Service erfolgreich installiert\n");
  EXPECT_EQ(r.err, "");
  const std::string unit = ReadFile(Unit());
  // The line breaks at both ends make the search match a whole line, with the quotes around the
  // path included.
  EXPECT_NE(unit.find("\nExecStart=\"" + ExecutablePath() + "\"\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nType=notify\n"), std::string::npos);
  // An assertion, because read_symlink below would throw if there were no link.
  ASSERT_TRUE(fs::is_symlink(Link()));
  // The target is relative to the link's own folder, so one step up leads to the unit.
  EXPECT_EQ(fs::read_symlink(Link()), "../PellmorayDaemon.service");
  EXPECT_TRUE(fs::equivalent(Link(), Unit()));
}

TEST_F(InstallTest, SilentInstallPrintsNothingButStillReportsAnExistingUnit) {
  EXPECT_EQ(Capture([] { return InstallService(true); }).out, "");
  const std::string first = ReadFile(Unit());

  // The silent flag holds back the success message but not errors. The second install must fail on
  // the existing file and leave its text and the link as they were.
  const Output again = Capture([] { return InstallService(true); });
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err, kInstallFailed + "Systemfehler.  Code: 17.\r\nFile exists\"\n");
  EXPECT_EQ(ReadFile(Unit()), first);
  EXPECT_TRUE(fs::is_symlink(Link()));
}

TEST_F(InstallTest, FailedEnablingLeavesNoUnitBehind) {
  // A plain file takes the name of the folder the link belongs in, so enabling fails with code 20.
  // The temporary stream is closed at the end of this statement, before the install starts.
  std::ofstream(dir_ / "multi-user.target.wants") << "not a folder";
  const Output r = Capture([] { return InstallService(false); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kInstallFailed + "Systemfehler.  Code: 20.\r\nNot a directory\"\n");
  EXPECT_FALSE(fs::exists(Unit()));
}

TEST_F(InstallTest, UninstallRemovesUnitAndLink) {
  ASSERT_EQ(Capture([] { return InstallService(true); }).exitCode, 0);
  const Output r = Capture([] { return UninstallService(false); });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Service erfolgreich deinstalliert\n");
  EXPECT_EQ(r.err, "");
  // symlink_status looks at the link itself. A plain exists would follow it and report a link left
  // dangling as absent.
  EXPECT_FALSE(fs::exists(fs::symlink_status(Link())));
  EXPECT_FALSE(fs::exists(Unit()));
}

TEST_F(InstallTest, SilentUninstallPrintsNothing) {
  ASSERT_EQ(Capture([] { return InstallService(true); }).exitCode, 0);
  const Output r = Capture([] { return UninstallService(true); });
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out + r.err, "");
}

TEST_F(InstallTest, UninstallWithoutUnitFails) {
  const Output r = Capture([] { return UninstallService(true); });
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kUninstallFailed + "Systemfehler.  Code: 2.\r\nNo such file or directory\"\n");
}

TEST_F(InstallTest, MissingUnitFolderIsAnApplicationError) {
  ::setenv("PELLMORAY_UNIT_DIR", (dir_ / "missing").c_str(), 1);
  // The two lambdas have different types, so each is wrapped in std::function to fit one list.
  for (const auto& action : {std::function<int()>([] { return InstallService(false); }),
                             std::function<int()>([] { return UninstallService(false); })}) {
    const Output r = Capture(action);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // A missing folder is reported without the sentence about installing or uninstalling, so both
    // actions give the same text.
    EXPECT_EQ(r.err, "Anwendungsfehler: Systemfehler.  Code: 2.\r\nNo such file or directory\n");
  }
  // Neither action may create the folder it was pointed to.
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace
}  // namespace pellmoray
