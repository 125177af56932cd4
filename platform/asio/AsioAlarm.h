#pragma once
#include <asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Components.h"
#include "platform/asio/AsioLoop.h"

namespace pellmoray {

/// A one-shot deadline on a steady clock of the loop.
class AsioAlarm : public IAlarm {
 public:
  AsioAlarm(SharedLoop loop, std::function<void()> onDue);
  ~AsioAlarm() override;

  void ArmAfter(std::uint32_t ms) override;
  void Cancel() override;

  /// Open while a completion handler of the loop runs: the alarms it changes take their
  /// deadline at the moment of each call, but hand only the last one to the loop, once,
  /// when the outermost batch ends. Every change of the loop's earliest deadline costs a
  /// system call, and a handler often changes one alarm several times.
  class Batch {
   public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
  };

 private:
  /// What a queued completion needs to decide whether it may still call back.
  struct Pending {
    std::function<void()> onDue;
    std::uint64_t deadline = 0;
  };

  void Changed();
  void Apply();
  /// Takes back the wait the loop holds and sets the new deadline, without a system call.
  void Withdraw();
  /// Hands the deadline to the loop.
  void Wait();

  SharedLoop loop_;
  asio::steady_timer timer_;
  std::shared_ptr<Pending> pending_;
  /// The deadline the loop is to wait for; none once cancelled.
  std::optional<asio::steady_timer::time_point> due_;
  bool held_ = false;  // waiting in the open batch
};

}  // namespace pellmoray
