#include "platform/sim/SimEventQueue.h"

#include <stdexcept>

namespace pellmoray::sim {

namespace {
// Far above any scenario: a day of two-second heartbeats is about 43,000 events.
constexpr int kMaxEventsPerRun = 1'000'000;
}  // namespace

void SimEventQueue::Schedule(std::uint64_t due, const void* owner, Channel channel,
                             std::function<void()> run) {
  entries_.emplace(Key{due, scheduled_++}, Entry{owner, channel, std::move(run)});
}

void SimEventQueue::Drop(const void* owner, Channel channel) {
  std::erase_if(entries_, [&](const auto& item) {
    return item.second.owner == owner && item.second.channel == channel;
  });
}

void SimEventQueue::DropAll(const void* owner) {
  std::erase_if(entries_, [&](const auto& item) { return item.second.owner == owner; });
}

void SimEventQueue::RunUntil(std::uint64_t end) {
  for (int count = 0; count < kMaxEventsPerRun; ++count) {
    auto next = entries_.begin();
    if (next == entries_.end() || next->first.first > end) {
      if (end > now_) now_ = end;
      return;
    }
    now_ = next->first.first;
    // Taken out before it runs, so that the event may schedule or drop others freely.
    auto run = std::move(next->second.run);
    entries_.erase(next);
    run();
  }
  throw std::logic_error("simulated loop: events keep coming without time passing");
}

}  // namespace pellmoray::sim
