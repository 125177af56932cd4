/*
 * Builds the simulated alarms, sockets and broadcasters and ties them to one shared platform
 * object. An alarm becomes an entry in the platform's event queue, so it fires only while the test
 * lets time pass. Datagrams and broadcast settings land in the platform's public fields, where a
 * test can read them. Alarms and broadcasters keep references into the platform, which therefore
 * has to outlive them.
 */
#include "platform/sim/SimPlatform.h"

#include <algorithm>
#include <utility>

#include "platform/Error.h"

namespace pellmoray::sim {

namespace {

class SimAlarm : public IAlarm {
 public:
  SimAlarm(SimEventQueue& queue, std::function<void()> onDue)
      : queue_(queue), onDue_(std::move(onDue)) {}
  // The queued event captures this, so it must leave the queue before the alarm is gone.
  ~SimAlarm() override { queue_.DropAll(this); }

  void ArmAfter(std::uint32_t ms) override {
    // Re-arming replaces the pending event: at time 1000, ArmAfter(500) and then ArmAfter(200)
    // leave one event, due at 1200.
    Cancel();
    queue_.Schedule(queue_.Now() + ms, this, SimEventQueue::Channel::Alarm, [this] { onDue_(); });
  }
  void Cancel() override { queue_.Drop(this, SimEventQueue::Channel::Alarm); }

 private:
  SimEventQueue& queue_;
  std::function<void()> onDue_;
};

class SimBroadcaster : public IUdpBroadcaster {
 public:
  explicit SimBroadcaster(SimPlatform& platform) : platform_(platform) {}

  void SetBroadcast(bool on) override { platform_.broadcastEnabled = on; }
  void Send(const std::string& bytes) override {
    // Taking the scripted failure clears it, so it hits a single Send, whose datagram is not
    // recorded.
    if (auto failure = std::exchange(platform_.failNextBroadcast, std::nullopt))
      throw Error(*failure);
    platform_.broadcasts.push_back(bytes);
  }

 private:
  SimPlatform& platform_;
};

}  // namespace

void SimPlatform::SetLookupAnswer(const std::string& host, std::uint16_t error,
                                  std::vector<std::string> addrs) {
  lookupAnswers_[host] = LookupAnswer{error, std::move(addrs)};
}

std::unique_ptr<IAlarm> SimPlatform::NewAlarm(std::function<void()> onDue) {
  return std::make_unique<SimAlarm>(queue_, std::move(onDue));
}

std::unique_ptr<IAsyncSocket> SimPlatform::NewSocket() {
  return std::make_unique<SimSocket>(*this);
}

std::unique_ptr<IUdpBroadcaster> SimPlatform::NewBroadcaster(const std::string& addr,
                                                             std::uint16_t port) {
  broadcastAddr = addr;
  broadcastPort = port;
  return std::make_unique<SimBroadcaster>(*this);
}

const SimPlatform::LookupAnswer* SimPlatform::AutomaticAnswer(const std::string& host) const {
  auto found = lookupAnswers_.find(host);
  return found == lookupAnswers_.end() ? nullptr : &found->second;
}

}  // namespace pellmoray::sim
