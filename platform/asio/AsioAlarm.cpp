#include "platform/asio/AsioAlarm.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace pellmoray {

namespace {

// The loop runs on one thread; a batch is opened and closed by the handler it runs there.
thread_local int batchDepth = 0;
thread_local std::vector<AsioAlarm*> heldAlarms;

}  // namespace

AsioAlarm::Batch::Batch() {
  ++batchDepth;
}

AsioAlarm::Batch::~Batch() {
  if (--batchDepth > 0) return;
  // Applying runs no handler, so no alarm of the list can go away meanwhile. Waits withdrawn
  // first and the soonest queued first: only a wait that becomes the loop's earliest costs a
  // system call, and of these alarms at most that first one can.
  for (AsioAlarm* alarm : heldAlarms) alarm->Withdraw();
  const auto soonest = std::min_element(heldAlarms.begin(), heldAlarms.end(),
                                        [](const AsioAlarm* a, const AsioAlarm* b) {
                                          return a->due_ && (!b->due_ || *a->due_ < *b->due_);
                                        });
  if (soonest != heldAlarms.end()) std::iter_swap(heldAlarms.begin(), soonest);
  for (AsioAlarm* alarm : heldAlarms) alarm->Wait();
  heldAlarms.clear();
}

AsioAlarm::AsioAlarm(SharedLoop loop, std::function<void()> onDue)
    : loop_(std::move(loop)),
      timer_(*loop_),
      pending_(std::make_shared<Pending>(Pending{std::move(onDue), 0})) {}

AsioAlarm::~AsioAlarm() {
  if (held_)
    heldAlarms.erase(std::remove(heldAlarms.begin(), heldAlarms.end(), this), heldAlarms.end());
}

void AsioAlarm::ArmAfter(std::uint32_t ms) {
  // Counted from the call, wherever in the handler it comes, so no period drifts.
  due_ = asio::steady_timer::clock_type::now() + std::chrono::milliseconds(ms);
  Changed();
}

void AsioAlarm::Cancel() {
  due_.reset();
  Changed();
}

void AsioAlarm::Changed() {
  // A deadline that fell due but was replaced or cancelled before its turn came is already
  // queued; only the counter tells it apart from the current one.
  ++pending_->deadline;
  if (batchDepth == 0) return Apply();
  if (held_) return;
  heldAlarms.push_back(this);
  held_ = true;
}

void AsioAlarm::Apply() {
  Withdraw();
  Wait();
}

void AsioAlarm::Withdraw() {
  held_ = false;
  if (due_)
    timer_.expires_at(*due_);
  else
    timer_.cancel();
}

void AsioAlarm::Wait() {
  if (!due_) return;
  timer_.async_wait([weak = std::weak_ptr<Pending>(pending_),
                     deadline = pending_->deadline](const asio::error_code& e) {
    const auto pending = weak.lock();
    if (e || !pending || pending->deadline != deadline) return;
    const Batch batch;
    pending->onDue();
  });
}

}  // namespace pellmoray
