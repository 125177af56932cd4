#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Components.h"

namespace pellmoray {

/// Message-loop timer: fires OnTimer every Interval ms while enabled. Setting a value it
/// already has changes nothing; a different interval restarts a running countdown; an
/// interval of 0 never fires.
class Timer {
 public:
  Timer(IComponentFactory& factory, bool enabled, std::uint32_t interval);
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  std::function<void()> OnTimer;

  bool Enabled() const { return enabled_; }
  std::uint32_t Interval() const { return interval_; }
  void SetEnabled(bool enabled);
  void SetInterval(std::uint32_t interval);

 private:
  void Restart();
  void Due();

  ISystemEventLog& log_;
  std::unique_ptr<IAlarm> alarm_;
  bool enabled_;
  std::uint32_t interval_;
};

}  // namespace pellmoray
