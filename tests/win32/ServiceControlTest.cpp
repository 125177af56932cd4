// The service thread's answers to the service manager's controls, driven without the manager:
// the status reports, the event loop and the event log are stand-ins that write one trace.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ServiceControlFakes.h"
#include "platform/Error.h"
#include "platform/win32/ServiceControl.h"
#include "platform/win32/SystemErrorText.h"

namespace pellmoray {
namespace {

using test::kBound;
using test::TestLoop;
using test::Trace;
using ::testing::Contains;
using ::testing::ElementsAreArray;

// Each handler records its call before it may throw, so a failed attempt also appears in the
// trace. The tests set startFails and stopFailures before the service thread starts.
struct ScriptedHandlers : IServiceHandlers {
  ScriptedHandlers(Trace& trace, TestLoop& loop) : trace(trace), loop(loop) {}
  void ServiceStart() override {
    Record("ServiceStart");
    if (startFails) throw Error("Logdatei gesperrt");
  }
  // Fails as often as stopFailures says and then succeeds: with 1, the first stop throws and the
  // second goes through.
  void ServiceStop() override {
    Record("ServiceStop");
    if (stopFailures > 0) {
      --stopFailures;
      throw Error("Stoppereignis nicht geschrieben");
    }
  }
  // Adds the thread to the entry, so a handler called directly on the service thread would fail
  // the comparison.
  void Record(const std::string& handler) {
    trace.Add(handler + (loop.OnLoop() ? " on the loop" : " off the loop"));
  }

  Trace& trace;
  TestLoop& loop;
  bool startFails = false;
  int stopFailures = 0;
};

struct TracedEventLog : ISystemEventLog {
  explicit TracedEventLog(Trace& trace) : trace(trace) {}
  void ReportHandlerError(const std::string& text) override { trace.Add("handler error: " + text); }
  void ReportServiceError(const std::string& text) override { trace.Add("service error: " + text); }
  void ReportServiceWarning(const std::string& text) override {
    trace.Add("service warning: " + text);
  }
  Trace& trace;
};

// Traces the call and then lets the real gate wait. The entry therefore comes before the wait
// itself: a test that sees it knows the service thread has reached the gate, not that it is
// already asleep.
struct TracedGate : ServiceThreadGate {
  explicit TracedGate(Trace& trace) : trace(trace) {}
  void SuspendSelf(const std::function<bool()>& controlWaiting) override {
    trace.Add("suspended");
    ServiceThreadGate::SuspendSelf(controlWaiting);
  }
  Trace& trace;
};

std::string StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "stopped";
    case SERVICE_START_PENDING:
      return "start pending";
    case SERVICE_STOP_PENDING:
      return "stop pending";
    case SERVICE_RUNNING:
      return "running";
    case SERVICE_CONTINUE_PENDING:
      return "continue pending";
    case SERVICE_PAUSE_PENDING:
      return "pause pending";
    case SERVICE_PAUSED:
      return "paused";
    default:
      return "state " + std::to_string(state);
  }
}

// The order of the members matters. The trace and the loop come first because the handlers refer
// to them, and control_ comes after everything its ports use. Destruction runs the other way
// round, so control_ is gone before the loop ends.
class ServiceControlTest : public ::testing::Test {
 protected:
  // The service thread uses the members, so it must have ended before they are destroyed.
  // Destroying a thread that is still joinable would also end the program.
  ~ServiceControlTest() override {
    if (runner_.joinable()) runner_.join();
  }

  // ended_ is set only after Run has returned, which is what AwaitEnd waits for. Call this once
  // per test: the promise can be fulfilled only once.
  void StartService() {
    runner_ = std::thread([this] {
      control_.Run();
      ended_.set_value();
    });
  }
  /// Sends the codes as the manager would, while the loop is held, so that they all queue
  /// up before the first one that needs the loop is done.
  void Send(const std::vector<DWORD>& codes) {
    loop_.Hold();
    // Control has to return without waiting for the loop. If it waited, Release would not be
    // reached and the held step would last for the whole bound.
    for (const DWORD code : codes) control_.Control(code);
    loop_.Release();
  }
  // The future can be taken from the promise only once, so a test may call this only once. Each
  // test must first bring the service to its end, by a stop, a shutdown or a failed start.
  void AwaitEnd() {
    if (ended_.get_future().wait_for(kBound) == std::future_status::ready) return;
    // A service thread that never ends cannot be joined; the test program ends here.
    std::fputs("The service did not stop.\n", stderr);
    // Leaves without running destructors, since the fixture's would wait in join for good.
    std::_Exit(1);
  }
  // Stands in for the report to the service manager. The status is stored before the trace entry,
  // so whoever has seen the entry also finds the status. The entry joins state and check point, as
  // in "stop pending 1". A report in failingState_ is recorded too and then answered with an
  // error.
  DWORD Report(const SERVICE_STATUS& status) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    statuses_.push_back(status);
    trace_.Add(StateName(status.dwCurrentState) + " " + std::to_string(status.dwCheckPoint));
    return status.dwCurrentState == failingState_ ? ERROR_INVALID_HANDLE : 0;
  }
  std::vector<SERVICE_STATUS> Statuses() {
    std::lock_guard<std::mutex> lock(statusMutex_);
    return statuses_;
  }

  Trace trace_;
  TestLoop loop_;
  ScriptedHandlers handlers_{trace_, loop_};
  TracedEventLog eventLog_{trace_};
  TracedGate gate_{trace_};
  std::mutex statusMutex_;
  std::vector<SERVICE_STATUS> statuses_;
  // Zero matches no service state, as these begin at 1 with SERVICE_STOPPED, so by default no
  // report fails.
  DWORD failingState_ = 0;
  ServiceControl control_{
      handlers_, eventLog_,
      ServicePorts{[this](const SERVICE_STATUS& status) { return Report(status); },
                   [this](const std::function<void()>& step) { loop_.RunAndWait(step); }, &gate_}};
  std::promise<void> ended_;
  std::thread runner_;
};

// The start reports two rising check points before ServiceStart runs; a settled state such as
// running goes back to 0.
const std::vector<std::string> kUpAndRunning = {"start pending 1", "start pending 2",
                                                "ServiceStart on the loop", "running 0"};

struct ControlCase {
  const char* name;
  std::vector<DWORD> controls;
  int stopFailures;
  std::vector<std::string> afterRunning;  // the trace after the service came up
};

void PrintTo(const ControlCase& c, std::ostream* os) {
  *os << c.name;
}

// Joins the fixture with the parameter interface; TestWithParam would bring in a second Test base.
class ControlTableTest : public ServiceControlTest,
                         public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlTableTest, ReportsAndRunsHandlersInOrder) {
  handlers_.stopFailures = GetParam().stopFailures;
  StartService();
  // The controls must come after the start, or their entries would not follow kUpAndRunning. The
  // failure count is set even earlier, before there is a service thread to read it.
  ASSERT_TRUE(trace_.WaitFor("running 0"));
  Send(GetParam().controls);
  AwaitEnd();
  std::vector<std::string> expected = kUpAndRunning;
  expected.insert(expected.end(), GetParam().afterRunning.begin(), GetParam().afterRunning.end());
  EXPECT_THAT(trace_.Entries(), ElementsAreArray(expected));
}

const char* const kStopFailed =
    "service error: Service fehlgeschlagen bei stop:Stoppereignis nicht geschrieben";

// A paused service goes through the gate again after each control that leaves it paused, hence the
// second "suspended" after an interrogation or a failed stop. A failed stop returns to the state
// before it, running or paused, and a later stop is tried afresh. An interrogation queued behind a
// successful stop is answered with "stop pending 1" before "stopped 0". Shutdown ends the service
// without calling ServiceStop.
INSTANTIATE_TEST_SUITE_P(
    Controls, ControlTableTest,
    ::testing::Values(
        ControlCase{"StopRunsServiceStopOnTheLoopBeforeStopped",
                    {SERVICE_CONTROL_STOP},
                    0,
                    {"stop pending 1", "ServiceStop on the loop", "stopped 0"}},
        ControlCase{"ShutdownStopsWithoutServiceStop",
                    {SERVICE_CONTROL_SHUTDOWN},
                    0,
                    {"stop pending 1", "stopped 0"}},
        ControlCase{"PauseSuspendsUntilContinue",
                    {SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_CONTINUE, SERVICE_CONTROL_STOP},
                    0,
                    {"pause pending 1", "paused 0", "suspended", "continue pending 1", "running 0",
                     "stop pending 1", "ServiceStop on the loop", "stopped 0"}},
        ControlCase{"InterrogateReportsTheStatusAgain",
                    {SERVICE_CONTROL_INTERROGATE, SERVICE_CONTROL_STOP},
                    0,
                    {"running 0", "stop pending 1", "ServiceStop on the loop", "stopped 0"}},
        ControlCase{"InterrogateWhilePausedStaysPaused",
                    {SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_INTERROGATE, SERVICE_CONTROL_CONTINUE,
                     SERVICE_CONTROL_STOP},
                    0,
                    {"pause pending 1", "paused 0", "suspended", "paused 0", "suspended",
                     "continue pending 1", "running 0", "stop pending 1", "ServiceStop on the loop",
                     "stopped 0"}},
        ControlCase{"OtherCodesChangeNothing",
                    {SERVICE_CONTROL_PARAMCHANGE, 200, SERVICE_CONTROL_STOP},
                    0,
                    {"stop pending 1", "ServiceStop on the loop", "stopped 0"}},
        ControlCase{"ControlsQueuedBehindTheStopAreStillAnswered",
                    {SERVICE_CONTROL_STOP, SERVICE_CONTROL_INTERROGATE},
                    0,
                    {"stop pending 1", "ServiceStop on the loop", "stop pending 1", "stopped 0"}},
        ControlCase{"FailedStopKeepsTheServiceRunning",
                    {SERVICE_CONTROL_STOP, SERVICE_CONTROL_STOP},
                    1,
                    {"stop pending 1", "ServiceStop on the loop", kStopFailed, "running 0",
                     "stop pending 1", "ServiceStop on the loop", "stopped 0"}},
        ControlCase{
            "FailedStopWhilePausedStaysPaused",
            {SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_STOP, SERVICE_CONTROL_CONTINUE,
             SERVICE_CONTROL_STOP},
            1,
            {"pause pending 1", "paused 0", "suspended", "stop pending 1",
             "ServiceStop on the loop", kStopFailed, "paused 0", "suspended", "continue pending 1",
             "running 0", "stop pending 1", "ServiceStop on the loop", "stopped 0"}}),
    [](const ::testing::TestParamInfo<ControlCase>& info) { return info.param.name; });

// No control is sent and "running 0" is not awaited, because a failed start ends the service by
// itself.
TEST_F(ServiceControlTest, FailedStartStopsTheServiceWithTheStartError) {
  handlers_.startFails = true;
  StartService();
  AwaitEnd();
  EXPECT_THAT(trace_.Entries(),
              ElementsAreArray({"start pending 1", "start pending 2", "ServiceStart on the loop",
                                "service error: Service fehlgeschlagen bei start:Logdatei gesperrt",
                                "stopped 0"}));
  const SERVICE_STATUS stopped = Statuses().back();
  // This code tells the manager to look for the real reason in dwServiceSpecificExitCode, so the
  // two fields must be set together.
  EXPECT_EQ(stopped.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
  EXPECT_EQ(stopped.dwServiceSpecificExitCode, static_cast<DWORD>(kConfigurationExitCode));
}

// The manager may pass a control (an interrogation, a stop) before the service thread has
// its queue; it waits for the thread and is answered in order after the start.
TEST_F(ServiceControlTest, ControlsBeforeTheServiceThreadAreAnsweredInOrderAfterTheStart) {
  // Of the two "running 0" entries expected below, the first ends the start and the second answers
  // this interrogation. The continue is already queued when the pause is carried out, so the gate
  // must not sleep past a waiting control; otherwise AwaitEnd would run out of time.
  control_.Control(SERVICE_CONTROL_INTERROGATE);
  control_.Control(SERVICE_CONTROL_PAUSE);
  control_.Control(SERVICE_CONTROL_CONTINUE);
  control_.Control(SERVICE_CONTROL_STOP);
  StartService();
  AwaitEnd();
  EXPECT_THAT(trace_.Entries(),
              ElementsAreArray({"start pending 1", "start pending 2", "ServiceStart on the loop",
                                "running 0", "running 0", "pause pending 1", "paused 0",
                                "suspended", "continue pending 1", "running 0", "stop pending 1",
                                "ServiceStop on the loop", "stopped 0"}));
}

TEST_F(ServiceControlTest, PausedServiceLeavesTheLoopWorking) {
  StartService();
  ASSERT_TRUE(trace_.WaitFor("running 0"));
  control_.Control(SERVICE_CONTROL_PAUSE);
  // Waiting for the gate places the update cycle inside the pause. If the paused service kept the
  // loop occupied, RunAndWait would not come back.
  ASSERT_TRUE(trace_.WaitFor("suspended"));
  // An update cycle while the service thread waits.
  loop_.RunAndWait([this] { trace_.Add("update cycle"); });
  Send({SERVICE_CONTROL_CONTINUE, SERVICE_CONTROL_STOP});
  AwaitEnd();
  EXPECT_THAT(trace_.Entries(),
              ElementsAreArray({"start pending 1", "start pending 2", "ServiceStart on the loop",
                                "running 0", "pause pending 1", "paused 0", "suspended",
                                "update cycle", "continue pending 1", "running 0", "stop pending 1",
                                "ServiceStop on the loop", "stopped 0"}));
}

TEST_F(ServiceControlTest, ReportsCarryTheAcceptedControlsAndWaitHint) {
  StartService();
  ASSERT_TRUE(trace_.WaitFor("running 0"));
  Send({SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_CONTINUE, SERVICE_CONTROL_STOP});
  AwaitEnd();
  constexpr DWORD kUp = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE |
                        SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_SESSIONCHANGE;
  for (const SERVICE_STATUS& s : Statuses()) {
    SCOPED_TRACE(StateName(s.dwCurrentState));
    EXPECT_EQ(s.dwServiceType,
              static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS));
    // While starting, the service accepts no controls. Every other report must carry the full set,
    // including stop pending and stopped.
    EXPECT_EQ(s.dwControlsAccepted, s.dwCurrentState == SERVICE_START_PENDING ? 0 : kUp);
    EXPECT_EQ(s.dwWaitHint, 5000u);
    EXPECT_EQ(s.dwWin32ExitCode, 0u);
  }
}

TEST_F(ServiceControlTest, FailedStatusReportIsLoggedAndTheServiceGoesOn) {
  // Only the running report fails. Report still traces it before returning the error, so the wait
  // for "running 0" works as usual.
  failingState_ = SERVICE_RUNNING;
  StartService();
  ASSERT_TRUE(trace_.WaitFor("running 0"));
  Send({SERVICE_CONTROL_STOP});
  AwaitEnd();
  // The expected text comes from SystemErrorText because Windows words its messages in the
  // system's language. Contains leaves open where in the trace the error stands.
  EXPECT_THAT(trace_.Entries(),
              Contains("service error: " + SystemErrorText(ERROR_INVALID_HANDLE)));
  EXPECT_EQ(trace_.Entries().back(), "stopped 0");
}

struct NameCase {
  const char* name;
  const char* passed;
  bool ours;
};

void PrintTo(const NameCase& c, std::ostream* os) {
  *os << c.name;
}

class ServiceNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ServiceNameTest, TellsThisServiceByNameWithoutRegardToCase) {
  EXPECT_EQ(IsThisService(GetParam().passed), GetParam().ours);
}

// The names one character longer and shorter rule out a comparison of the common beginning only. A
// null name must give false and not be read.
INSTANTIATE_TEST_SUITE_P(Names, ServiceNameTest,
                         ::testing::Values(NameCase{"AsInstalled", "PellmorayDaemon", true},
                                           NameCase{"LowerCase", "pellmoraydaemon", true},
                                           NameCase{"UpperCase", "PELLMORAYDAEMON", true},
                                           NameCase{"Longer", "PellmorayDaemon2", false},
                                           NameCase{"Shorter", "PellmorayDaemo", false},
                                           NameCase{"OtherService", "Spooler", false},
                                           NameCase{"Empty", "", false},
                                           NameCase{"None", nullptr, false}),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace pellmoray
