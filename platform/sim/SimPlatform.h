#pragma once
// Deterministic components for tests: a virtual clock, scripted peers and a scripted name
// service. Nothing happens until the test lets time pass, so a scenario reads as steps:
//
//   SimPlatform sim;                                // declared before the client: it
//   sim.SetLookupAnswer("localhost", 0, {"127.0.0.1"});  // must outlive the components
//   TPellmorayC client(sim, config);
//   client.StartClient("D");
//   sim.Advance(5000);                              // the first registration tick
//   SimSocket& setIP = SimSocket::Of(*client.SSetIP);
//   EXPECT_THAT(setIP.connects, ElementsAre("tcp 127.0.0.1:900"));
//   setIP.CompleteConnect();                        // the server accepts
//   sim.RunPending();
//   EXPECT_EQ(setIP.sent.size(), 1u);               // the scrambled request line
//   setIP.Deliver(reply);                           // the server answers
//   sim.RunPending();
//   EXPECT_TRUE(setIP.IsClosed());                  // then compare the log file's lines
//
// Socket events are queued at the moment the test causes them and run only inside Advance
// or RunPending, one at a time and through the same error routing as production.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Components.h"
#include "platform/sim/SimEventQueue.h"
#include "platform/sim/SimSocket.h"

namespace pellmoray::sim {

/// A status text as the client showed it.
struct ShownStatus {
  std::string event;
  std::optional<std::uint32_t> nextRegistrationMs;
};

class SimPlatform : public IComponentFactory,
                    public ISystemEventLog,
                    public IWindowList,
                    public IStatusDisplay {
 public:
  SimPlatform() = default;
  SimPlatform(const SimPlatform&) = delete;
  SimPlatform& operator=(const SimPlatform&) = delete;

  /// Virtual milliseconds since construction.
  std::uint64_t Now() const { return queue_.Now(); }
  /// Lets ms pass, running due alarms and queued events in time order; an alarm due
  /// exactly at the end runs.
  void Advance(std::uint64_t ms) { queue_.RunUntil(queue_.Now() + ms); }
  /// Runs the events queued for the current moment, and those they queue, until none is left.
  void RunPending() { queue_.RunUntil(queue_.Now()); }

  /// Sockets in the order they were made (the client's: SHeartBeat, SMyIP, SSetIP).
  std::vector<SimSocket*> sockets() const { return sockets_; }
  /// Answers every later lookup of host at once; other hosts wait for CompleteLookup.
  void SetLookupAnswer(const std::string& host, std::uint16_t error,
                       std::vector<std::string> addrs);

  // System event log.
  std::vector<std::string> handlerErrors;
  std::vector<std::string> serviceErrors;
  std::vector<std::string> serviceWarnings;
  // Status texts, oldest first.
  std::vector<ShownStatus> statuses;
  // Desktop windows, topmost first; false where the process has no display at all.
  std::vector<WindowInfo> windows;
  bool hasDisplay = true;
  // Log broadcaster: the datagrams sent, where to, and a failure for the next Send.
  std::vector<std::string> broadcasts;
  bool broadcastEnabled = false;
  std::string broadcastAddr;
  std::uint16_t broadcastPort = 0;
  std::optional<std::string> failNextBroadcast;

  std::unique_ptr<IAlarm> NewAlarm(std::function<void()> onDue) override;
  std::unique_ptr<IAsyncSocket> NewSocket() override;
  std::unique_ptr<IUdpBroadcaster> NewBroadcaster(const std::string& addr,
                                                  std::uint16_t port) override;
  IWindowList& Windows() override { return *this; }
  ISystemEventLog& SystemEventLog() override { return *this; }
  IStatusDisplay& StatusDisplay() override { return *this; }
  void ShowStatus(const std::string& event,
                  std::optional<std::uint32_t> nextRegistrationMs) override {
    statuses.push_back({event, nextRegistrationMs});
  }

  void ReportHandlerError(const std::string& text) override { handlerErrors.push_back(text); }
  void ReportServiceError(const std::string& text) override { serviceErrors.push_back(text); }
  void ReportServiceWarning(const std::string& text) override { serviceWarnings.push_back(text); }
  std::uintptr_t FirstAccepted(std::size_t max,
                               const std::function<bool(const IWindowView&)>& accept) override {
    return FirstAcceptedIn(windows, max, accept);
  }
  bool CanEverSeeWindows() const override { return hasDisplay; }

 private:
  friend class SimSocket;
  struct LookupAnswer {
    std::uint16_t error;
    std::vector<std::string> addrs;
  };

  const LookupAnswer* AutomaticAnswer(const std::string& host) const;

  SimEventQueue queue_;
  std::vector<SimSocket*> sockets_;
  std::map<std::string, LookupAnswer> lookupAnswers_;
};

}  // namespace pellmoray::sim
