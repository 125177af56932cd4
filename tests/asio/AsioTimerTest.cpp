// The shared Timer on the real loop, the alarm beneath it, and the loop itself.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "AsioTestSupport.h"
#include "platform/Error.h"
#include "platform/Timer.h"

namespace pellmoray::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Runs Timer and the alarms of an AsioPlatform against the steady clock and checks when, how often
// and in what order their handlers run. The tests set up timers or alarms first, then hand control
// to the platform with Run or RunFor; the handlers write into locals that the assertions read once
// the loop has returned. Two parameterized suites share the fixture: one changes a running
// countdown from another timer's handler, the other withdraws an alarm that is already overdue.
class AsioTimerTest : public ::testing::Test {
 protected:
  RecordingEventLog log;
  NoWindows windows;
  AsioPlatform platform{log, windows};
};

TEST_F(AsioTimerTest, FiresEveryIntervalFromEnabling) {
  Timer timer(platform, false, 40);
  std::vector<Clock::time_point> ticks;
  timer.OnTimer = [&] {
    ticks.push_back(Clock::now());
    if (ticks.size() == 3) platform.Stop();
  };
  // Taken before the countdown starts, so the measured span cannot come out shorter than the
  // timer's own: three intervals of 40 ms give at least 120 ms. There is no upper bound, since a
  // busy machine can make a tick late.
  const auto enabled = Clock::now();
  timer.SetEnabled(true);
  platform.RunFor(kPatienceMs);

  ASSERT_EQ(ticks.size(), 3u);
  EXPECT_GE(ticks[0] - enabled, milliseconds(40));
  EXPECT_GE(ticks[2] - enabled, milliseconds(120));
}

// A probe timer changes the subject 100 ms into its 200 ms countdown. The subject then falls
// due before a 250 ms marker when its countdown went on, and after it when it restarted.
struct CountdownCase {
  const char* change;
  std::function<void(Timer&)> apply;
  bool restarts;
};

// A row shows up in failure messages by its name, not by its bytes.
void PrintTo(const CountdownCase& row, std::ostream* out) {
  *out << row.change;
}

class AsioTimerCountdownTest : public AsioTimerTest,
                               public ::testing::WithParamInterface<CountdownCase> {};

// Three one-shot timers race: probe at 100 ms, subject at 200 ms, marker at 250 ms. An undisturbed
// subject beats the marker by 50 ms; one restarted by the probe falls due near 100 + 200 = 300 ms,
// 50 ms after it. Each handler turns its own timer off, so the whole vector can be compared, and a
// second or missing firing fails too.
TEST_P(AsioTimerCountdownTest, RestartsOnlyOnARealChange) {
  std::vector<std::string> order;
  Timer subject(platform, true, 200);
  Timer probe(platform, true, 100);
  Timer marker(platform, true, 250);
  subject.OnTimer = [&] {
    order.push_back("subject");
    subject.SetEnabled(false);
  };
  probe.OnTimer = [&] {
    GetParam().apply(subject);
    probe.SetEnabled(false);
  };
  marker.OnTimer = [&] {
    order.push_back("marker");
    marker.SetEnabled(false);
  };
  platform.RunFor(kPatienceMs);

  const std::vector<std::string> kept{"subject", "marker"};
  const std::vector<std::string> restarted{"marker", "subject"};
  EXPECT_EQ(order, GetParam().restarts ? restarted : kept) << GetParam().change;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, AsioTimerCountdownTest,
    ::testing::Values(CountdownCase{"SameInterval", [](Timer& t) { t.SetInterval(200); }, false},
                      CountdownCase{"EnabledAgain", [](Timer& t) { t.SetEnabled(true); }, false},
                      CountdownCase{"OtherInterval", [](Timer& t) { t.SetInterval(201); }, true},
                      CountdownCase{"DisableEnable",
                                    [](Timer& t) {
                                      t.SetEnabled(false);
                                      t.SetEnabled(true);
                                    },
                                    true},
                      CountdownCase{"OtherIntervalAndBack",
                                    [](Timer& t) {
                                      // The interval ends where it began, yet both calls change
                                      // it, so a restart is expected.
                                      t.SetInterval(201);
                                      t.SetInterval(200);
                                    },
                                    true},
                      CountdownCase{"DisableOtherIntervalEnable",
                                    [](Timer& t) {
                                      t.SetEnabled(false);
                                      // With 199 ms counted from the probe's 100 ms the subject is
                                      // due near 299 ms, still behind the marker.
                                      t.SetInterval(199);
                                      t.SetEnabled(true);
                                    },
                                    true}),
    [](const auto& info) { return std::string(info.param.change); });

TEST_F(AsioTimerTest, IntervalZeroNeverFires) {
  int ticks = 0;
  Timer fromStart(platform, true, 0);
  Timer zeroedWhileRunning(platform, true, 30);
  zeroedWhileRunning.SetInterval(0);
  fromStart.OnTimer = zeroedWhileRunning.OnTimer = [&] { ++ticks; };
  // By 150 ms the timer first set to 30 ms would have fired several times, so a count of zero
  // means something.
  Timer marker(platform, true, 150);
  marker.OnTimer = [&] { platform.Stop(); };
  platform.RunFor(kPatienceMs);

  EXPECT_EQ(ticks, 0);
}

TEST_F(AsioTimerTest, ThrowingHandlerIsReportedAndTheTimerKeepsFiring) {
  int ticks = 0;
  Timer timer(platform, true, 20);
  timer.OnTimer = [&] {
    // Counts before it throws, and the third call throws as well after asking for the stop, so
    // three errors are expected, not two.
    if (++ticks == 3) platform.Stop();
    throw Error("Zeitgeber gest\xF6rt");
  };
  platform.RunFor(kPatienceMs);

  const std::string message = "Zeitgeber gest\xF6rt";
  EXPECT_EQ(log.handlerErrors, std::vector<std::string>(3, message));
}

// Two alarms fall due in the same turn of the loop; the first to run withdraws the other,
// whose completion is already queued by then.
struct Withdrawal {
  const char* name;
  void (*apply)(IAlarm&);
};

// A row shows up in failure messages by its name, not by its bytes.
void PrintTo(const Withdrawal& row, std::ostream* out) {
  *out << row.name;
}

class AsioAlarmWithdrawTest : public AsioTimerTest,
                              public ::testing::WithParamInterface<Withdrawal> {};

// Both handlers withdraw the other alarm, so the result is one call whichever runs first. The
// pointers are declared before either alarm is made because each handler reaches the other through
// them.
TEST_P(AsioAlarmWithdrawTest, WithdrawnDeadlineStaysSilentThoughAlreadyDue) {
  int calls = 0;
  std::unique_ptr<IAlarm> first, second;
  first = platform.NewAlarm([&] {
    ++calls;
    GetParam().apply(*second);
  });
  second = platform.NewAlarm([&] {
    ++calls;
    GetParam().apply(*first);
  });
  first->ArmAfter(1);
  second->ArmAfter(1);
  // Lets both 1 ms deadlines pass while the loop stands still, so it finds them due together.
  std::this_thread::sleep_for(milliseconds(20));
  platform.RunFor(200);

  EXPECT_EQ(calls, 1);
}

INSTANTIATE_TEST_SUITE_P(Withdrawals, AsioAlarmWithdrawTest,
                         ::testing::Values(Withdrawal{"Cancel", [](IAlarm& a) { a.Cancel(); }},
                                           Withdrawal{"Rearm",
                                                      [](IAlarm& a) { a.ArmAfter(60000); }},
                                           Withdrawal{"CancelRearm",
                                                      [](IAlarm& a) {
                                                        a.Cancel();
                                                        a.ArmAfter(60000);
                                                      }},
                                           Withdrawal{"RearmCancel",
                                                      [](IAlarm& a) {
                                                        // The new 1 ms deadline would fall inside the 200 ms
                                                        // run if Cancel left it armed.
                                                        a.ArmAfter(1);
                                                        a.Cancel();
                                                      }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AsioTimerTest, DestroyedAlarmNeverCallsBack) {
  bool called = false;
  auto alarm = platform.NewAlarm([&] { called = true; });
  alarm->ArmAfter(1);
  std::this_thread::sleep_for(milliseconds(20));
  alarm.reset();
  platform.RunFor(100);

  EXPECT_FALSE(called);
}

// The posted function runs on the loop's thread, so ranOn is written and read by the same thread
// and needs no lock. Stop is called inside it, hence not before Run has begun, even if the other
// thread is quicker.
TEST_F(AsioTimerTest, RunEndsWhenAnotherThreadStopsTheLoop) {
  std::thread::id ranOn;
  std::thread other([&] {
    platform.Post([&] {
      ranOn = std::this_thread::get_id();
      platform.Stop();
    });
  });
  platform.Run();
  other.join();

  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace pellmoray::test
