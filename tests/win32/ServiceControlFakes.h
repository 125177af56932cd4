#pragma once
// Stand-ins around the service thread: a trace written from every thread and an event loop.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pellmoray::test {

// Bounds every wait of these tests; reached only when the code under test hangs.
constexpr auto kBound = std::chrono::seconds(10);

/// What happened, in order, on every thread.
class Trace {
 public:
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
    changed_.notify_all();
  }
  /// False when the entry has not come within the bound.
  bool WaitFor(const std::string& entry) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kBound, [&] {
      for (const std::string& e : entries_)
        if (e == entry) return true;
      return false;
    });
  }
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

/// The event loop: one thread that runs posted steps in order.
class TestLoop {
 public:
  TestLoop() : thread_([this] { Loop(); }) {}
  ~TestLoop() {
    Post(nullptr);
    thread_.join();
  }

  /// The service's way onto the loop: runs step there and waits, passing its error on.
  void RunAndWait(const std::function<void()>& step) {
    std::promise<void> done;
    std::future<void> result = done.get_future();
    Post([&] {
      try {
        step();
        done.set_value();
      } catch (...) {
        done.set_exception(std::current_exception());
      }
    });
    result.get();
  }
  /// Keeps the loop busy until Release, so that controls queue up behind a step on the loop.
  void Hold() {
    held_ = std::make_shared<std::promise<void>>();
    Post([released = held_->get_future().share()] { released.wait_for(kBound); });
  }
  void Release() { held_->set_value(); }
  bool OnLoop() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void Post(std::function<void()> step) {
    std::lock_guard<std::mutex> lock(mutex_);
    steps_.push_back(std::move(step));
    posted_.notify_one();
  }
  // An empty step ends the loop.
  void Loop() {
    for (;;) {
      std::function<void()> step;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        posted_.wait(lock, [this] { return !steps_.empty(); });
        step = std::move(steps_.front());
        steps_.pop_front();
      }
      if (!step) return;
      step();
    }
  }

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> steps_;
  std::shared_ptr<std::promise<void>> held_;
  std::thread thread_;
};

}  // namespace pellmoray::test
