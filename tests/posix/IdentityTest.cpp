/*
 * Checks how the program finds its own path, name, version values and platform on Linux. Path
 * splitting is tested on fixed strings, the rest on the running test binary, which therefore has
 * to be called test_posix. For a long path the binary copies itself into a deep folder and starts
 * the copy with only the disabled test selected; the copy writes the path it sees to a file, and
 * the parent compares it.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "d6tools/Identity.h"
#include "platform/System.h"
#include "posix/TempFolder.h"

// POSIX leaves this declaration to the program.
extern char** environ;

namespace pellmoray {
namespace {

struct PathCase {
  std::string path;
  std::string folder;
  std::string withExtension;
  std::string withoutExtension;
};

TEST(IdentityTest, FolderAndBaseNameOfPaths) {
  // Only the last dot of the file name starts an extension: Pellmoray.D.bin becomes Pellmoray.D,
  // and the dot in /a.b/name belongs to the folder. A file directly under the root keeps "/" as
  // its folder.
  const PathCase cases[] = {
      {"/opt/pellmoray/PellmorayD", "/opt/pellmoray", "PellmorayD", "PellmorayD"},
      {"/srv/PellmorayD.exe", "/srv", "PellmorayD.exe", "PellmorayD"},
      {"/srv/PellmorayD.config", "/srv", "PellmorayD.config", "PellmorayD"},
      {"/opt/x/Pellmoray.D.bin", "/opt/x", "Pellmoray.D.bin", "Pellmoray.D"},
      {"/a.b/name", "/a.b", "name", "name"},
      {"/PellmorayD", "/", "PellmorayD", "PellmorayD"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(FolderOfPath(c.path), c.folder) << c.path;
    EXPECT_EQ(BaseNameOfPath(c.path, true), c.withExtension) << c.path;
    EXPECT_EQ(BaseNameOfPath(c.path, false), c.withoutExtension) << c.path;
  }
}

TEST(IdentityTest, RunningExecutableIsFound) {
  ASSERT_TRUE(std::filesystem::equivalent(ExecutablePath(), "/proc/self/exe"));
  EXPECT_EQ(ExeFolder() + PathSeparator() + ExeBaseName(true), ExecutablePath());
  EXPECT_EQ(ExeBaseName(true), "test_posix");
  EXPECT_EQ(ExeBaseName(false), "test_posix");
}

TEST(IdentityTest, VersionValuesOfThisBuild) {
  EXPECT_EQ(VersionValue("ProductName"), "Pellmoray-Quillet");
  EXPECT_EQ(VersionValue("ProductVersion"), "3.0");
  EXPECT_EQ(VersionValue("FileVersion"), "3.0.0.176");
  EXPECT_EQ(ReadVersionValue("InternalName"), "PellmorayD");
  // Names are case-sensitive: ProductName has a value, productname gives an empty string.
  EXPECT_EQ(ReadVersionValue("CompanyName"), "");
  EXPECT_EQ(ReadVersionValue("productname"), "");
}

TEST(IdentityTest, PlatformIsLinux) {
  EXPECT_EQ(PlatformName(), "Linux");
}

// Run by the next test from a copy of this program at a long path: reports what it sees.
TEST(IdentityTest, DISABLED_ReportExecutablePath) {
  const char* report = std::getenv("PELLMORAY_PATH_REPORT");
  ASSERT_NE(report, nullptr);
  // The temporary stream is closed at the end of the statement, so the report is complete before
  // the process exits.
  std::ofstream(report, std::ios::binary) << ExecutablePath();
}

// Waits at most about 60 seconds, then stops the child by its id.
int WaitForChild(pid_t child) {
  int status = 0;
  for (int i = 0; i < 600; ++i) {
    // Returns the raw wait status, which the caller has to take apart with WIFEXITED and
    // WEXITSTATUS.
    if (waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(child, SIGKILL);
  // Collects the killed child so that no zombie remains. The -1 returned next does not pass as a
  // normal exit.
  waitpid(child, &status, 0);
  return -1;
}

TEST(IdentityTest, LongExecutablePathIsReadWhole) {
  test::TempFolder folder;
  // Two names of 200 characters, since Linux file systems commonly allow 255 per name; together
  // they make a path of more than 400.
  const std::string deepFolder = folder.File(std::string(200, 'a') + "/" + std::string(200, 'b'));
  std::filesystem::create_directories(deepFolder);
  const std::string copy = deepFolder + "/test_posix";
  std::filesystem::copy_file("/proc/self/exe", copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);

  const std::string reportVar = "PELLMORAY_PATH_REPORT=" + folder.File("report");
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  // The vector holds bare pointers, so reportVar has to live until the spawn; the same goes for
  // args below.
  env.push_back(const_cast<char*>(reportVar.c_str()));
  env.push_back(nullptr);
  // The filter alone is not enough: GoogleTest skips DISABLED_ tests unless told to run them.
  std::vector<std::string> args = {copy, "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=IdentityTest.DISABLED_ReportExecutablePath"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The copy's own test report would only clutter this one's.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, copy.c_str(), &quiet, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&quiet);
  ASSERT_EQ(spawned, 0);
  const int status = WaitForChild(child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(folder.Read("report"), copy);
}

}  // namespace
}  // namespace pellmoray
