/*
 * Builds a repeating timer on a one-shot alarm: every expiry rearms it before the tick is
 * dispatched, and a changed setting restarts or cancels the countdown.
 */
#include "platform/Timer.h"

#include "platform/ErrorRouting.h"

namespace pellmoray {

Timer::Timer(IComponentFactory& factory, bool enabled, std::uint32_t interval)
    : log_(factory.SystemEventLog()),
      alarm_(factory.NewAlarm([this] { Due(); })),
      enabled_(enabled),
      interval_(interval) {
  Restart();
}

void Timer::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Restart();
}

void Timer::SetInterval(std::uint32_t interval) {
  if (interval == interval_) return;
  interval_ = interval;
  Restart();
}

void Timer::Restart() {
  // Interval 0 cancels, since a zero deadline would fall due again at once, endlessly.
  if (enabled_ && interval_ > 0)
    alarm_->ArmAfter(interval_);
  else
    alarm_->Cancel();
}

void Timer::Due() {
  // The next countdown starts now; the handler may still change it.
  Restart();
  DispatchTimerTick(OnTimer, log_);
}

}  // namespace pellmoray
