// Lookup runs on the real loop. Small shell scripts stand in for the lookup program, so that
// every outcome can be had without asking a name server.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "AsioTestSupport.h"
#include "ProcessProbe.h"
#include "platform/Error.h"
#include "platform/posix/SpawnedLookup.h"

namespace pellmoray::test {
namespace {

using Addresses = std::vector<std::string>;
using std::chrono::milliseconds;

// Checks the text parser DottedAddressesOf on fixed strings, then SpawnedLookup, which runs a
// program, reads its output and hands a code and addresses to a callback. The fixture's Start runs
// a script under /bin/sh with Record as that callback; a test then drives the loop with RunFor and
// reads codes and found, where code 0 stands for success. Several tests also look at what the
// process still holds, since an ended child must be reaped and its pipe closed however the run
// ends.
TEST(DottedAddressesOfTest, KeepsEachIPv4AddressOfCompleteLinesOnceInOrder) {
  struct Case {
    std::string output;
    Addresses expected;
  };
  const Case cases[] = {
      {"127.0.0.1       STREAM localhost\n127.0.0.1       DGRAM  \n127.0.0.1       RAW    \n",
       {"127.0.0.1"}},
      {"::1 STREAM localhost\n10.0.0.2\tSTREAM x\n10.0.0.1 STREAM\n10.0.0.2 RAW\n",
       {"10.0.0.2", "10.0.0.1"}},
      {"127.0.0 STREAM\n256.1.1.1 STREAM\n127.0.0.1x STREAM\n 127.0.0.5 STREAM\n\nfehlt\n", {}},
      {"127.0.0.1 STREAM x\n127.0.0.2 STREAM", {"127.0.0.1"}},
      {std::string("127.0.0.9\0x STREAM\n127.0.0.8\n", 29), {"127.0.0.8"}},
      {"", {}}};
  for (const Case& c : cases) EXPECT_EQ(DottedAddressesOf(c.output), c.expected) << c.output;
}

class SpawnedLookupTest : public ::testing::Test {
 protected:
  asio::io_context& Loop() { return *static_cast<asio::io_context*>(platform.NativeContext()); }

  SpawnedLookup::Done Record() {
    return [this](std::uint16_t code, Addresses addresses) {
      codes.push_back(code);
      found = std::move(addresses);
    };
  }

  std::unique_ptr<SpawnedLookup> Start(const std::string& script,
                                       milliseconds patience = std::chrono::seconds(30)) {
    return std::make_unique<SpawnedLookup>(
        Loop(), std::vector<std::string>{"/bin/sh", "-c", script}, patience, Record());
  }

  RecordingEventLog log;
  NoWindows windows;
  AsioPlatform platform{log, windows};
  // The loop makes its own descriptors with its first timer, before any count of them here.
  std::unique_ptr<IAlarm> loopReady = platform.NewAlarm([] {});
  std::vector<std::uint16_t> codes;
  Addresses found;
};

TEST_F(SpawnedLookupTest, OutcomeFollowsTheProgramsOutputAndEnd) {
  struct Case {
    const char* script;
    bool succeeds;
    Addresses expected;
  };
  // Success takes both a normal exit with status 0 and at least one address: good output followed
  // by exit 2 or a kill still fails, and so does a zero exit with no address.
  const Case cases[] = {
      {"printf '127.0.0.2 STREAM a\\n::1 STREAM a\\n127.0.0.3 RAW\\n'",
       true,
       {"127.0.0.2", "127.0.0.3"}},
      {"echo '127.0.0.2 STREAM a'; exit 2", false, {}},
      {"echo 'kein Eintrag'", false, {}},
      {"echo '127.0.0.2 STREAM a'; kill -9 $$", false, {}},
      // Output past the bound is read to the end but dropped.
      {"echo '127.0.0.2 STREAM a'; head -c 70000 /dev/zero | tr '\\0' x; echo; "
       "echo '127.0.0.4 STREAM a'",
       true,
       {"127.0.0.2"}},
  };
  for (const Case& c : cases) {
    // The fixture's vector is shared by the rows, so it is emptied for the size check to count
    // this run's reports alone.
    codes.clear();
    auto lookup = Start(c.script);
    platform.RunFor(kPatienceMs);

    ASSERT_EQ(codes.size(), 1u) << c.script;
    EXPECT_EQ(codes[0] == 0, c.succeeds) << c.script << " gave " << codes[0];
    EXPECT_EQ(found, c.expected) << c.script;
    EXPECT_TRUE(NoChildLeft()) << c.script;
  }
}

TEST_F(SpawnedLookupTest, ProgramThatOutlivesItsPatienceIsEndedAndFails) {
  // exec puts sleep in the shell's place, so the process to be ended after 50 ms is the one that
  // holds the output pipe. The address printed before that is not reported.
  auto lookup = Start("echo '127.0.0.2 STREAM a'; exec sleep 30", milliseconds(50));
  platform.RunFor(kPatienceMs);

  ASSERT_EQ(codes.size(), 1u);
  EXPECT_NE(codes[0], 0);
  EXPECT_TRUE(found.empty());
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(SpawnedLookupTest, DestroyedRunEndsItsProgramAtOnceAndReportsNothing) {
  auto lookup = Start("exec sleep 30");
  EXPECT_EQ(OwnChildren().size(), 1u);
  // The child must be gone and reaped when the destructor returns, as the loop has not run yet.
  lookup.reset();
  EXPECT_TRUE(NoChildLeft());
  platform.RunFor(50);
  EXPECT_TRUE(codes.empty());
}

TEST_F(SpawnedLookupTest, ReceiverMayDestroyTheRunWhenItIsDone) {
  // Declared ahead of the object because the callback resets it; SpawnedLookup must therefore not
  // touch its members once it has called back.
  std::unique_ptr<SpawnedLookup> lookup;
  lookup = std::make_unique<SpawnedLookup>(
      Loop(), std::vector<std::string>{"/bin/sh", "-c", "echo '127.0.0.2 STREAM a'"},
      milliseconds(30000), [&](std::uint16_t code, Addresses) {
        codes.push_back(code);
        lookup.reset();
      });
  platform.RunFor(kPatienceMs);

  EXPECT_EQ(codes, std::vector<std::uint16_t>{0});
  EXPECT_EQ(lookup, nullptr);
}

// A descriptor the program kept would hold the daemon's sockets and pipes open behind its back.
TEST_F(SpawnedLookupTest, ProgramHoldsNoDescriptorOfTheDaemon) {
  int ends[2];
  // Descriptors from pipe() survive an exec by default, so the program would inherit both ends
  // unless the start closes them.
  ASSERT_EQ(::pipe(ends), 0);
  Descriptor readEnd(ends[0]), writeEnd(ends[1]);
  auto lookup = Start("exec sleep 30");
  writeEnd.reset();

  // Only a write end still open in the program would keep the pipe from ending.
  pollfd entry{readEnd.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&entry, 1, 0), 1);
  EXPECT_NE(entry.revents & POLLHUP, 0);
}

TEST_F(SpawnedLookupTest, RunsLeaveNoDescriptorBehind) {
  // Listing the descriptors opens one itself, which is in both counts and cancels out. The
  // finished run stays alive to the end, so its pipe must be closed on completion, not on
  // destruction.
  const long before = OpenDescriptorCount();
  auto finished = Start("echo '127.0.0.2 STREAM a'");
  auto cancelled = Start("exec sleep 30");
  cancelled.reset();
  platform.RunFor(kPatienceMs);

  EXPECT_EQ(codes, std::vector<std::uint16_t>{0});
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST_F(SpawnedLookupTest, MissingProgramCannotStartAndSaysWhich) {
  const long before = OpenDescriptorCount();
  try {
    SpawnedLookup lookup(Loop(), {"/nonexistent/getent", "ahosts", "--", "localhost"},
                         milliseconds(30000), Record());
    ADD_FAILURE() << "started";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/getent"), std::string::npos) << e.what();
  }
  platform.RunFor(50);
  EXPECT_TRUE(codes.empty());
  EXPECT_EQ(OpenDescriptorCount(), before);
  EXPECT_TRUE(NoChildLeft());
}

}  // namespace
}  // namespace pellmoray::test
