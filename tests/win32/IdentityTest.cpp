/*
 * Checks what the program reads about itself on Windows: entries of its version resource, the
 * platform name, and the path of its executable with the folder and file name taken from it.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>

#include "d6tools/Identity.h"
#include "platform/System.h"

namespace pellmoray {
namespace {

struct VersionCase {
  const char* name;
  const char* expected;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << c.name;
}

class VersionValueTest : public ::testing::TestWithParam<VersionCase> {};

// The test program links the daemon's version resource.
TEST_P(VersionValueTest, ReadsTheGermanStringTableOfTheRunningFile) {
  // A name that the table does not hold gives an empty text, as the last row expects.
  EXPECT_EQ(ReadVersionValue(GetParam().name), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Resource, VersionValueTest,
                         ::testing::Values(VersionCase{"ProductName", "Pellmoray-Quillet"},
                                           VersionCase{"ProductVersion", "3.0"},
                                           VersionCase{"FileVersion", "3.0.0.176"},
                                           VersionCase{"InternalName", "PellmorayD"},
                                           VersionCase{"NotInTheTable", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IdentityTest, PlatformIsTheNtFamily) {
  EXPECT_EQ(SystemPlatformName(), "Windows NT");
}

TEST(IdentityTest, ExecutablePathIsTheRunningImage) {
  char image[MAX_PATH * 4] = {};
  // In: the room in the buffer. Out: the length of the path without its closing zero, which the
  // comparison below relies on.
  DWORD size = sizeof image;
  ASSERT_TRUE(QueryFullProcessImageNameA(GetCurrentProcess(), 0, image, &size));
  const std::string path = ExecutablePath();
  EXPECT_EQ(path, std::string(image, size));
  // ExeFolder has no closing backslash, and true asks ExeBaseName for the name with its extension.
  EXPECT_EQ(ExeFolder() + "\\" + ExeBaseName(true), path);
  EXPECT_EQ(path.substr(path.size() - 4), ".exe");
}

}  // namespace
}  // namespace pellmoray
