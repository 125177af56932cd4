// The message-loop timer's rules, each as steps on the simulated loop with the moments at
// which the timer must fire.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Timer.h"
#include "platform/sim/SimPlatform.h"

namespace pellmoray::sim {
namespace {

using ::testing::ElementsAreArray;

enum class Op { Wait, Enable, Disable, SetInterval };
// The value is in milliseconds for Wait and SetInterval; Enable and Disable leave it at 0.
struct Step {
  Op op;
  std::uint32_t value = 0;
};
Step Wait(std::uint32_t ms) {
  return {Op::Wait, ms};
}
Step Enable() {
  return {Op::Enable};
}
Step Disable() {
  return {Op::Disable};
}
Step SetInterval(std::uint32_t ms) {
  return {Op::SetInterval, ms};
}

// What the timer's own handler does at its first firing.
enum class Handler { Records, SetsInterval300, DisablesItself, Throws };

struct TimerCase {
  const char* rule;
  bool enabled;
  std::uint32_t interval;
  std::vector<Step> steps;
  // Moments on the simulated clock, counted from the timer's creation at 0, not gaps between
  // firings.
  std::vector<std::uint64_t> firings;
  Handler handler = Handler::Records;
};

// The expected moments follow from adding up the steps. For the disabled timer, 600 + 1000 puts
// Enable at 1600, and the stored interval of 300 gives 1900 and 2200; the next would be 2500, past
// the end at 2300. For the different interval, the change at 600 gives 600 + 500 = 1100 and then
// 1600, with the end at 1700.
const TimerCase kCases[] = {
    {"fires every interval from creation, the last one exactly at the end",
     true,
     1000,
     {Wait(3000)},
     {1000, 2000, 3000}},
    {"first firing one full interval after enabling",
     false,
     1000,
     {Wait(300), Enable(), Wait(2500)},
     {1300, 2300}},
    {"enabling an enabled timer does not restart it",
     true,
     1000,
     {Wait(600), Enable(), Wait(500)},
     {1000}},
    {"the same interval does not restart it",
     true,
     1000,
     {Wait(600), SetInterval(1000), Wait(500)},
     {1000}},
    {"a different interval restarts the countdown from that moment",
     true,
     1000,
     {Wait(600), SetInterval(500), Wait(1100)},
     {1100, 1600}},
    {"a disabled timer only stores the interval",
     false,
     1000,
     {Wait(600), SetInterval(300), Wait(1000), Enable(), Wait(700)},
     {1900, 2200}},
    {"disabling stops it", true, 1000, {Wait(600), Disable(), Wait(5000)}, {}},
    {"interval 0 never fires while enabled", true, 0, {Wait(5000)}, {}},
    {"interval 0 stops a running countdown",
     true,
     1000,
     {Wait(500), SetInterval(0), Wait(5000)},
     {}},
    {"disable, same interval, enable restarts",
     true,
     1000,
     {Wait(600), Disable(), SetInterval(1000), Enable(), Wait(1500)},
     {1600}},
    {"a handler that changes its own interval",
     true,
     1000,
     {Wait(1600)},
     {1000, 1300, 1600},
     Handler::SetsInterval300},
    {"a handler that disables its own timer",
     true,
     1000,
     {Wait(5000)},
     {1000},
     Handler::DisablesItself},
    {"a handler that throws keeps its timer firing",
     true,
     1000,
     {Wait(3000)},
     {1000, 2000, 3000},
     Handler::Throws},
};

void PrintTo(const TimerCase& c, std::ostream* out) {
  *out << c.rule;
}

class TimerRules : public ::testing::TestWithParam<TimerCase> {};

TEST_P(TimerRules, FiresAtTheExpectedMoments) {
  const TimerCase& c = GetParam();
  SimPlatform sim;
  Timer timer(sim, c.enabled, c.interval);
  std::vector<std::uint64_t> firings;
  timer.OnTimer = [&] {
    // Recorded before the handler acts, so a firing that throws is counted too.
    firings.push_back(sim.Now());
    // This runs at each firing, but from the second on the interval already is 300, and setting
    // the same interval does not restart the countdown.
    if (c.handler == Handler::SetsInterval300) timer.SetInterval(300);
    if (c.handler == Handler::DisablesItself) timer.SetEnabled(false);
    if (c.handler == Handler::Throws) throw Error("Tick fehlgeschlagen");
  };
  for (const Step& step : c.steps) {
    // Due firings happen inside Advance, so the other steps take effect between two waits, at the
    // moment the last wait reached.
    if (step.op == Op::Wait) sim.Advance(step.value);
    if (step.op == Op::Enable) timer.SetEnabled(true);
    if (step.op == Op::Disable) timer.SetEnabled(false);
    if (step.op == Op::SetInterval) timer.SetInterval(step.value);
  }
  EXPECT_THAT(firings, ElementsAreArray(c.firings));
  // The loop catches what a handler throws and keeps its text, one entry for each firing. For the
  // other handlers the list is empty, so an unexpected exception fails the test as well.
  std::vector<std::string> errors(c.handler == Handler::Throws ? c.firings.size() : 0,
                                  "Tick fehlgeschlagen");
  EXPECT_EQ(sim.handlerErrors, errors);
}

// "a different interval restarts" becomes ADifferentIntervalRestarts.
std::string RuleName(const ::testing::TestParamInfo<TimerCase>& info) {
  // GoogleTest wants unique test names without spaces or punctuation. Two rules that differ only
  // in those would collide here.
  std::string name;
  bool wordStart = true;
  for (const char* c = info.param.rule; *c; ++c) {
    // The cast is needed because isalnum is undefined for negative char values.
    if (!std::isalnum(static_cast<unsigned char>(*c))) {
      wordStart = true;
      continue;
    }
    // A digit passes toupper unchanged: "interval 0 stops" becomes Interval0Stops.
    name += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
    wordStart = false;
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Table, TimerRules, ::testing::ValuesIn(kCases), RuleName);

}  // namespace
}  // namespace pellmoray::sim
