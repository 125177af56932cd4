#pragma once
// The simulated loop: every alarm and socket event waits here for its virtual moment.
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace pellmoray::sim {

class SimEventQueue {
 public:
  /// Which stream of an owner an event belongs to, so that one stream can be dropped alone
  /// (a closed connection must not cancel the lookup of the same socket).
  enum class Channel { Alarm, Connection, Lookup };

  std::uint64_t Now() const { return now_; }
  /// Events due at the same moment run in the order they were scheduled.
  void Schedule(std::uint64_t due, const void* owner, Channel channel, std::function<void()> run);
  void Drop(const void* owner, Channel channel);
  void DropAll(const void* owner);
  /// Runs every event due up to and including end, in time order, then stands at end.
  /// Throws std::logic_error when events keep coming without end (an alarm armed with 0
  /// from its own callback), so a faulty scenario fails instead of hanging.
  void RunUntil(std::uint64_t end);

 private:
  struct Entry {
    const void* owner;
    Channel channel;
    std::function<void()> run;
  };
  using Key = std::pair<std::uint64_t, std::uint64_t>;  // due, order of scheduling

  std::map<Key, Entry> entries_;
  std::uint64_t now_ = 0;
  std::uint64_t scheduled_ = 0;
};

}  // namespace pellmoray::sim
