#pragma once
// A failure that the log file cannot tell (the log itself, the settings file) reaches the
// system log once when it begins, at most once an hour while it lasts, and once when it
// ends: a heartbeat every two seconds must not become a line every two seconds there.
#include <cstdint>
#include <memory>

#include "platform/Components.h"

namespace pellmoray {

class FailureStreak {
 public:
  enum class Tell { Nothing, Begun, Lasting };

  explicit FailureStreak(IComponentFactory& factory)
      : quietHour_(factory.NewAlarm([this] { mayTellAgain_ = true; })) {}

  /// One more failure; whether and how it is to be told now.
  Tell Failed() {
    if (!failing_) {
      failing_ = true;
      StartQuietHour();
      return Tell::Begun;
    }
    ++untold_;
    if (!mayTellAgain_) return Tell::Nothing;
    StartQuietHour();
    return Tell::Lasting;
  }

  /// A success; true when it ends a streak, which is to be told.
  bool Succeeded() {
    if (!failing_) return false;
    failing_ = false;
    quietHour_->Cancel();
    return true;
  }

  /// Failures since the last one told.
  std::uint32_t Untold() const { return untold_; }

 private:
  void StartQuietHour() {
    mayTellAgain_ = false;
    untold_ = 0;
    quietHour_->ArmAfter(3600 * 1000);
  }

  std::unique_ptr<IAlarm> quietHour_;
  bool failing_ = false;
  bool mayTellAgain_ = false;
  std::uint32_t untold_ = 0;
};

}  // namespace pellmoray
