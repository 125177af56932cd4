// The service host's run on the real event loop: start, readiness, stop signals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ServiceFakes.h"
#include "platform/Error.h"
#include "platform/ServiceHost.h"
#include "platform/asio/AsioPlatform.h"
#include "platform/posix/SystemdUnit.h"
#include "support/TempDir.h"

namespace pellmoray {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct ScriptedService : IServiceHandlers {
  void ServiceStart() override {
    ++starts;
    if (onStart) onStart();
  }
  void ServiceStop() override {
    ++stops;
    if (onStop) onStop(stops);
  }
  std::function<void()> onStart;
  std::function<void(int)> onStop;  // with the number of this stop request
  int starts = 0;
  int stops = 0;
};

class RunServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(notify_.Bound());
    // Bounds every run: a stop that never comes ends the loop and fails the test.
    guard_->ArmAfter(10000);
  }

  int Run() { return RunService(platform_, service_); }

  test::RecordingEventLog log_;
  test::NoWindows windows_;
  AsioPlatform platform_{log_, windows_};
  test::NotifyReceiver notify_{"@pellmoray-test-" + std::to_string(::getpid())};
  ScriptedService service_;
  bool timedOut_ = false;
  std::unique_ptr<IAlarm> guard_ = platform_.NewAlarm([this] {
    timedOut_ = true;
    platform_.Stop();
  });
};

class StopSignalTest : public RunServiceTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopSignalTest, ReportsReadyAndStopsOnTheSignal) {
  service_.onStart = [] { std::raise(GetParam()); };
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(timedOut_);
  EXPECT_EQ(service_.stops, 1);
  EXPECT_THAT(notify_.Received(), ElementsAre("READY=1", "STOPPING=1"));
  EXPECT_THAT(log_.serviceErrors, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGTERM, SIGINT));

TEST_F(RunServiceTest, HangupAndUserSignalsLeaveTheServiceRunning) {
  service_.onStart = [] {
    for (const int signal : {SIGHUP, SIGUSR1, SIGUSR2}) std::raise(signal);
    std::raise(SIGTERM);
  };
  EXPECT_EQ(Run(), 0);
  EXPECT_FALSE(timedOut_);
  EXPECT_EQ(service_.stops, 1);
  EXPECT_THAT(notify_.Received(), ElementsAre("READY=1", "STOPPING=1"));
}

struct StartFailure {
  const char* name;
  std::function<void()> fail;
  int exitCode;
  const char* reported;
};

class FailedStartTest : public RunServiceTest,
                        public ::testing::WithParamInterface<StartFailure> {};

// The installation's own faults end with 78, which the unit keeps systemd from restarting
// again and again; anything else (the network not up yet) ends with 1 and is tried again.
TEST_P(FailedStartTest, EndsWithoutRunningWhatItLeftBehind) {
  bool leftoverRan = false;
  service_.onStart = [&] {
    platform_.Post([&] { leftoverRan = true; });
    GetParam().fail();
  };
  EXPECT_EQ(Run(), GetParam().exitCode);
  EXPECT_FALSE(leftoverRan);
  EXPECT_EQ(service_.stops, 0);
  EXPECT_THAT(notify_.Received(), IsEmpty());
  EXPECT_THAT(log_.serviceErrors,
              ElementsAre(std::string("Service fehlgeschlagen bei start:") + GetParam().reported));
}

INSTANTIATE_TEST_SUITE_P(
    , FailedStartTest,
    ::testing::Values(
        StartFailure{"LogRightsOfTheInstallation",
                     [] { throw InstallationError("Dateizugriff verweigert"); }, 78,
                     "Dateizugriff verweigert"},
        StartFailure{"NetworkNotUpYet",
                     [] { throw Error("Socket-Fehler # 101\r\nNetwork is unreachable"); }, 1,
                     "Socket-Fehler # 101\r\nNetwork is unreachable"},
        StartFailure{"DiskFull", [] { throw Error("E/A-Fehler 28"); }, 1, "E/A-Fehler 28"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop request always ends the daemon; a stop event that cannot be written reaches the
// system log and the exit status says so.
TEST_F(RunServiceTest, FailedStopStillEndsTheServiceWithStatusOne) {
  service_.onStart = [] { std::raise(SIGTERM); };
  service_.onStop = [](int) { throw InstallationError("Datei nicht gefunden"); };
  EXPECT_EQ(Run(), 1);
  EXPECT_FALSE(timedOut_);
  EXPECT_EQ(service_.stops, 1);
  EXPECT_THAT(notify_.Received(), ElementsAre("READY=1", "STOPPING=1"));
  EXPECT_THAT(log_.serviceErrors,
              ElementsAre("Service fehlgeschlagen bei stop:Datei nicht gefunden"));
}

TEST_F(RunServiceTest, UnreachableServiceManagerIsReportedAndTheServiceGoesOn) {
  ::setenv("NOTIFY_SOCKET", "/nonexistent/pellmoray-notify", 1);
  service_.onStart = [] { std::raise(SIGTERM); };
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(service_.stops, 1);
  EXPECT_THAT(log_.serviceErrors, ElementsAre(SystemErrorText(ENOENT), SystemErrorText(ENOENT)));
}

TEST(NotifyServiceManagerTest, SendsToASocketFileAndIsQuietWithoutOne) {
  const test::TempDir dir;
  {
    test::NotifyReceiver receiver(dir / "notify");
    ASSERT_TRUE(receiver.Bound());
    EXPECT_EQ(NotifyServiceManager("READY=1"), 0);
    EXPECT_THAT(receiver.Received(), ElementsAre("READY=1"));
  }
  EXPECT_EQ(NotifyServiceManager("READY=1"), 0);  // NOTIFY_SOCKET is gone with the receiver
}

}  // namespace
}  // namespace pellmoray
