// The simulated socket keeps the production socket's rules; client scenarios rely on them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/sim/SimPlatform.h"

namespace pellmoray::sim {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One socket with every event recorded as "connected 0", "data 3", "lookup 0".
class SimSocketTest : public ::testing::Test {
 protected:
  SimSocketTest() : owned_(sim.NewSocket()), socket(SimSocket::Of(*owned_)) {
    socket.OnSessionConnected = [this](std::uint16_t e) { Record("connected", e); };
    // Records the bytes waiting, not the bytes just arrived, so unread data adds up from one event
    // to the next.
    socket.OnDataAvailable = [this](std::uint16_t) { Record("data", socket.RcvdCount()); };
    socket.OnDnsLookupDone = [this](std::uint16_t e) { Record("lookup", e); };
  }

  void Record(const std::string& what, int value) {
    events.push_back(what + " " + std::to_string(value));
  }

  void ConnectTo(const std::string& proto, const std::string& addr, const std::string& port) {
    socket.SetProto(proto);
    socket.SetAddr(addr);
    socket.SetPort(port);
    socket.Connect();
  }

  // Use it where the receive is expected to succeed: a result of -1 would become a huge size and
  // make resize throw.
  std::string ReceiveAll() {
    std::string bytes(static_cast<std::size_t>(socket.RcvdCount()), '\0');
    bytes.resize(static_cast<std::size_t>(socket.Receive(bytes.data(), socket.RcvdCount())));
    return bytes;
  }

  // The order of these members matters: sim makes the socket in owned_, and socket is a reference
  // to that same object. Destruction runs the other way, so the socket goes before its platform.
  SimPlatform sim;
  std::unique_ptr<IAsyncSocket> owned_;
  SimSocket& socket;
  std::vector<std::string> events;
};

TEST_F(SimSocketTest, ConnectTakesOnlyDottedAddressAndDecimalPort) {
  struct Case {
    const char* addr;
    const char* port;
    bool starts;
  } cases[] = {{"127.0.0.1", "900", true},    {"localhost", "900", false},
               {"127.0.0.256", "900", false}, {"127.0.0", "900", false},
               {"127.0.0.1", "", false},      {"127.0.0.1", "9x", false},
               {"127.0.0.1", "65536", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.addr) + ":" + c.port);
    // The case before may have left the socket connecting, and settings can be changed only while
    // it is closed.
    socket.Close();
    socket.SetAddr(c.addr);
    socket.SetPort(c.port);
    if (c.starts) {
      socket.Connect();
      EXPECT_EQ(socket.state(), SocketState::Connecting);
    } else {
      // The setters accept the bad values; it is Connect that rejects them, and the socket stays
      // closed.
      EXPECT_THROW(socket.Connect(), Error);
      EXPECT_TRUE(socket.IsClosed());
    }
  }
}

TEST_F(SimSocketTest, SettingsChangeOnlyWhileClosedAndCloseForgetsTheRemote) {
  ConnectTo("tcp", "127.0.0.1", "900");
  // Setting an unchanged value is allowed on an open socket; the different values below throw.
  socket.SetAddr("127.0.0.1");  // the value it has
  EXPECT_THROW(socket.SetAddr("127.0.0.2"), Error);
  EXPECT_THROW(socket.SetPort("910"), Error);
  EXPECT_THROW(socket.SetProto("udp"), Error);
  socket.Close();
  // Closing a closed socket does nothing, so closeCount stays at 1.
  socket.Close();
  EXPECT_EQ(socket.closeCount, 1);
  EXPECT_EQ(socket.addr(), "");
  EXPECT_EQ(socket.port(), "");
  EXPECT_THAT(socket.connects, ElementsAre("tcp 127.0.0.1:900"));
}

TEST_F(SimSocketTest, QueuedEventsOfAClosedConnectionAreDropped) {
  // Replaces the fixture's recorder, so a successful connect leaves no entry in events here.
  socket.OnSessionConnected = [this](std::uint16_t) { socket.Close(); };
  ConnectTo("tcp", "127.0.0.1", "900");
  socket.CompleteConnect();
  // Queued before the loop runs, so its data event is already waiting when the connected handler
  // closes the socket.
  socket.Deliver("abc");
  sim.RunPending();
  // On a closed socket a delivery or a peer close is ignored: no exception, no event and no bytes
  // kept.
  socket.Deliver("late");
  socket.PeerClose();
  sim.RunPending();
  EXPECT_THAT(events, IsEmpty());
  EXPECT_EQ(socket.RcvdCount(), 0);
}

TEST_F(SimSocketTest, RepliesArriveInPiecesAndThePeerCloseEndsTheConnection) {
  ConnectTo("tcp", "127.0.0.1", "900");
  socket.CompleteConnect();
  socket.Deliver("IP:");
  socket.Deliver("");
  // The explicit length keeps the final zero byte: nine characters and the zero make 10 bytes.
  socket.Deliver(std::string("127.0.0.9\0", 10));
  socket.PeerClose();
  sim.RunPending();
  // Bytes become visible with their own event, not at the call to Deliver. "IP:" gives 3, the
  // empty delivery raises an event with the count still 3, the next piece makes 3 + 10 = 13, and
  // the peer close raises a last data event with the unread 13. After that the socket is closed
  // and the unread bytes are gone.
  EXPECT_THAT(events, ElementsAre("connected 0", "data 3", "data 3", "data 13", "data 13"));
  EXPECT_TRUE(socket.IsClosed());
  EXPECT_EQ(socket.RcvdCount(), 0);
}

TEST_F(SimSocketTest, ReceiveTakesWhatIsWaitingOrFails) {
  ConnectTo("tcp", "127.0.0.1", "900");
  // Deliver works while the socket is still connecting, so this test needs no CompleteConnect.
  socket.Deliver("abcdef");
  sim.RunPending();
  char buffer[4];
  EXPECT_EQ(socket.Receive(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  // The failure applies to one call and takes no bytes: after "abcd" was read, "ef" is still there
  // for the next receive.
  socket.FailNextReceive();
  EXPECT_EQ(socket.Receive(buffer, 4), -1);
  EXPECT_EQ(ReceiveAll(), "ef");
}

TEST_F(SimSocketTest, FailedAttemptCountsAsConnectedInItsHandlerThenCloses) {
  for (bool handlerSends : {false, true}) {
    SCOPED_TRACE(handlerSends ? "handler sends" : "handler is silent");
    bool openInHandler = false;
    socket.OnSessionConnected = [&](std::uint16_t) {
      // During the handler a failed attempt looks open; the socket closes once the handler is
      // done. A request sent from the handler is dropped without an exception, so sent stays empty
      // in both rounds.
      openInHandler = !socket.IsClosed();
      if (handlerSends) socket.SendStr("request\n");
    };
    ConnectTo("tcp", "127.0.0.1", "900");
    socket.CompleteConnect(10061);
    sim.RunPending();
    EXPECT_TRUE(openInHandler);
    EXPECT_TRUE(socket.IsClosed());
    EXPECT_THAT(socket.sent, IsEmpty());
  }
}

TEST_F(SimSocketTest, SendOnAnUnconnectedStreamClosesQuietly) {
  ConnectTo("tcp", "127.0.0.1", "900");
  // The stream is still connecting, so the send closes the socket instead of throwing, and the
  // text is not recorded.
  socket.SendStr("too early");
  EXPECT_TRUE(socket.IsClosed());
  EXPECT_THAT(socket.sent, IsEmpty());
}

TEST_F(SimSocketTest, DatagramSocketOpensWithoutEventAndSendsNonEmptyTexts) {
  ConnectTo("udp", "127.0.0.1", "910");
  socket.SendStr("token");
  // An empty text produces no datagram, and the failed send below is not recorded either, which
  // leaves "token" as the one entry.
  socket.SendStr("");
  socket.FailNextUdpSend("Senden fehlgeschlagen");
  EXPECT_THROW(socket.SendStr("again"), Error);
  socket.Close();
  sim.RunPending();
  EXPECT_THAT(events, IsEmpty());
  EXPECT_THAT(socket.datagrams, ElementsAre(Datagram{"127.0.0.1", 910, "token"}));
}

TEST_F(SimSocketTest, FailingCloseOrConnectLeavesTheSocketAsItWas) {
  ConnectTo("tcp", "127.0.0.1", "900");
  // The literal is split because a hex escape takes in every hex digit that follows; the "e" of
  // "en" would otherwise become part of it.
  socket.FailNextClose(
      "Schlie\xDF"
      "en fehlgeschlagen");
  EXPECT_THROW(socket.Close(), Error);
  EXPECT_EQ(socket.state(), SocketState::Connecting);
  socket.Close();
  // The successful Close forgot the remote, so address and port must be set again. The failed
  // Connect below keeps them, which lets the second Connect succeed without setting them anew.
  socket.SetAddr("127.0.0.1");
  socket.SetPort("900");
  socket.FailNextConnect("Kein Socket");
  EXPECT_THROW(socket.Connect(), Error);
  EXPECT_TRUE(socket.IsClosed());
  socket.Connect();
  // The first connect and the last one count; the failed attempt is not recorded.
  EXPECT_EQ(socket.connects.size(), 2u);
}

TEST_F(SimSocketTest, NewerLookupCancelsTheOutstandingOneEvenWhenQueued) {
  socket.DnsLookup("localhost");
  socket.CompleteLookup(0, {"127.0.0.1"});
  // The first lookup is already completed but its event is still queued. Starting another drops
  // that event, so the handler runs once, with the second result.
  socket.DnsLookup("localhost");
  EXPECT_TRUE(socket.PendingLookup());
  socket.CompleteLookup(0, {"127.0.0.2", "127.0.0.3"});
  sim.RunPending();
  EXPECT_THAT(events, ElementsAre("lookup 0"));
  EXPECT_THAT(socket.DnsResult(), ElementsAre("127.0.0.2", "127.0.0.3"));
  // Starting a lookup clears the previous result at once, before any answer comes.
  socket.DnsLookup("localhost");
  EXPECT_THAT(socket.DnsResult(), IsEmpty());
  EXPECT_THAT(socket.lookups, ElementsAre("localhost", "localhost", "localhost"));
}

TEST_F(SimSocketTest, AutomaticAnswerCompletesLookupAtTheNextRun) {
  sim.SetLookupAnswer("localhost", 11001, {});
  socket.DnsLookup("localhost");
  // With a prepared answer the lookup is no longer pending right after the call, yet its event
  // waits for the next run.
  EXPECT_FALSE(socket.PendingLookup());
  sim.RunPending();
  EXPECT_THAT(events, ElementsAre("lookup 11001"));
}

TEST_F(SimSocketTest, ConnectedHandlerThrowingAbortsSocketAndFailsItsLookup) {
  // The exception closes the socket, drops the queued reply and ends the outstanding lookup with
  // kLookupCancelled. The lookup handler still runs, so whoever waits for the answer hears of it.
  socket.OnSessionConnected = [](std::uint16_t) { throw Error("Anfrage fehlgeschlagen"); };
  socket.DnsLookup("localhost");
  ConnectTo("tcp", "127.0.0.1", "900");
  socket.CompleteConnect();
  socket.Deliver("reply");
  sim.RunPending();
  EXPECT_TRUE(socket.IsClosed());
  EXPECT_FALSE(socket.PendingLookup());
  EXPECT_THAT(events, ElementsAre("lookup " + std::to_string(SimSocket::kLookupCancelled)));
  // No lookup is outstanding any more, so completing one is a mistake in the test script and
  // throws logic_error.
  EXPECT_THROW(socket.CompleteLookup(0, {"127.0.0.1"}), std::logic_error);
}

TEST(SimPlatformTest, EventsOfOneMomentRunInTheOrderTheyWereScheduled) {
  SimPlatform sim;
  std::vector<std::string> order;
  auto late = sim.NewAlarm([&] { order.push_back("late"); });
  auto first = sim.NewAlarm([&] { order.push_back("first"); });
  auto second = sim.NewAlarm([&] { order.push_back("second"); });
  late->ArmAfter(100);
  first->ArmAfter(50);
  second->ArmAfter(50);
  late->ArmAfter(50);  // replaces its deadline and so comes last
  // All three alarms are now due at 50, so nothing may run at 49; the deadline itself is included
  // in the next step.
  sim.Advance(49);
  EXPECT_THAT(order, IsEmpty());
  sim.Advance(1);
  EXPECT_THAT(order, ElementsAre("first", "second", "late"));
  EXPECT_EQ(sim.Now(), 50u);
}

TEST(SimPlatformTest, BroadcasterRecordsDatagramsAndFailsOnRequest) {
  SimPlatform sim;
  auto broadcaster = sim.NewBroadcaster("127.255.255.255", 899);
  broadcaster->SetBroadcast(true);
  broadcaster->Send("eins");
  // Applies to one send: "zwei" throws and is not recorded, and "drei" goes through again.
  sim.failNextBroadcast = "Senden fehlgeschlagen";
  EXPECT_THROW(broadcaster->Send("zwei"), Error);
  broadcaster->Send("drei");
  EXPECT_TRUE(sim.broadcastEnabled);
  EXPECT_EQ(sim.broadcastAddr, "127.255.255.255");
  EXPECT_EQ(sim.broadcastPort, 899);
  EXPECT_THAT(sim.broadcasts, ElementsAre("eins", "drei"));
}

}  // namespace
}  // namespace pellmoray::sim
