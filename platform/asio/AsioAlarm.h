#pragma once
#include <asio/steady_timer.hpp>
#include <functional>
#include <memory>

#include "platform/Components.h"
#include "platform/asio/AsioLoop.h"

namespace pellmoray {

/// A one-shot deadline on a steady clock of the loop.
class AsioAlarm : public IAlarm {
 public:
  AsioAlarm(SharedLoop loop, std::function<void()> onDue);

  void ArmAfter(std::uint32_t ms) override;
  void Cancel() override;

 private:
  /// What a queued completion needs to decide whether it may still call back.
  struct Pending {
    std::function<void()> onDue;
    std::uint64_t deadline = 0;
  };

  SharedLoop loop_;
  asio::steady_timer timer_;
  std::shared_ptr<Pending> pending_;
};

}  // namespace pellmoray
