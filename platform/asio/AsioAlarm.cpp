#include "platform/asio/AsioAlarm.h"

#include <chrono>

namespace pellmoray {

AsioAlarm::AsioAlarm(SharedLoop loop, std::function<void()> onDue)
    : loop_(std::move(loop)),
      timer_(*loop_),
      pending_(std::make_shared<Pending>(Pending{std::move(onDue), 0})) {}

void AsioAlarm::ArmAfter(std::uint32_t ms) {
  const std::uint64_t deadline = ++pending_->deadline;
  timer_.expires_after(std::chrono::milliseconds(ms));
  timer_.async_wait([weak = std::weak_ptr<Pending>(pending_), deadline](const asio::error_code& e) {
    const auto pending = weak.lock();
    // A deadline that fell due but was replaced or cancelled before its turn came is
    // already queued; only the counter tells it apart from the current one.
    if (e || !pending || pending->deadline != deadline) return;
    pending->onDue();
  });
}

void AsioAlarm::Cancel() {
  ++pending_->deadline;
  timer_.cancel();
}

}  // namespace pellmoray
