// The asynchronous socket against plain loopback peers, on the real loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "AsioTestSupport.h"
#include "ProcessProbe.h"
#include "platform/Error.h"

namespace pellmoray::test {
namespace {

/// What a data-available handler saw.
struct DataEvent {
  // Stays 0 when the peer simply closes; the end then shows only in the two fields below.
  std::uint16_t error;
  // Taken before Receive, so it still includes the bytes this event then reads.
  int waiting;
  // At most 64 bytes, the recorder's buffer size; empty when Receive returned zero or a negative
  // count.
  std::string received;
};

// Joins one socket on a real platform with a listener it can reach and the records its handlers
// fill. The tests count on handlers running inside the loop: they prepare a situation, run the
// loop, then compare the records.
class AsioSocketTest : public ::testing::Test {
 protected:
  // Default recorders only; several tests replace OnSessionConnected with their own.
  // OnDataAvailable stays unset until a test installs a handler.
  void SetUp() override {
    socket->OnSessionConnected = [this](std::uint16_t e) { connected.push_back(e); };
    socket->OnDnsLookupDone = [this](std::uint16_t e) { lookups.push_back(e); };
  }

  // Only starts the attempt: its outcome arrives through OnSessionConnected once the loop runs. On
  // an open socket the setters throw if a value differs from the current one.
  void ConnectTo(const std::string& port) {
    socket->SetProto("tcp");
    socket->SetAddr("127.0.0.1");
    socket->SetPort(port);
    socket->Connect();
  }

  /// Connects to the listener and runs the loop until the connection stands.
  PeerConnection Establish() {
    ConnectTo(listener.Port());
    // A leftover entry would end this wait at once and break the exact comparison below, so a test
    // that connects repeatedly clears connected before each call.
    RunUntil([this] { return !connected.empty(); });
    EXPECT_EQ(connected, std::vector<std::uint16_t>{0});
    PeerConnection peer = listener.Accept();
    EXPECT_TRUE(peer.Valid());
    return peer;
  }

  /// Runs the loop until the condition holds, at most for the patience of these tests.
  void RunUntil(const std::function<bool()>& done) {
    // Declared before it is filled because the callback rearms the very alarm it belongs to,
    // through this reference.
    std::unique_ptr<IAlarm> check;
    check = platform.NewAlarm([&] {
      // The condition is polled every 5 ms, not tested after each handler, so further events may
      // still arrive before the loop stops. Running out of patience is not reported here; the
      // caller's expectations have to notice it.
      if (done()) return platform.Stop();
      check->ArmAfter(5);
    });
    // Even a condition that already holds is first looked at from inside the loop.
    check->ArmAfter(0);
    platform.RunFor(kPatienceMs);
  }

  /// Records each data event the way the client's reply handlers read it.
  void RecordDataEvents(std::function<void()> afterEach = [] {}) {
    // afterEach is captured by value because the handler lives on after this call has returned.
    socket->OnDataAvailable = [this, afterEach](std::uint16_t e) {
      // RcvdCount has to be read before Receive takes bytes away from it.
      DataEvent event{e, socket->RcvdCount(), {}};
      std::string buffer(64, '\0');
      const int n = socket->Receive(buffer.data(), static_cast<int>(buffer.size()));
      if (n > 0) event.received.assign(buffer, 0, static_cast<std::size_t>(n));
      dataEvents.push_back(event);
      // Comes after the push, so the callback can tell from dataEvents.size() which event it
      // follows.
      afterEach();
    };
  }

  // log and windows are declared ahead of platform because members are initialized in that order
  // and platform is built from both.
  RecordingEventLog log;
  NoWindows windows;
  AsioPlatform platform{log, windows};
  LoopbackListener listener;
  std::unique_ptr<IAsyncSocket> socket = platform.NewSocket();
  std::vector<std::uint16_t> connected;
  std::vector<std::uint16_t> lookups;
  std::vector<DataEvent> dataEvents;
};

// A refused attempt is reported, counts as connected while its handler runs, and the socket
// is closed afterwards whether or not the handler tried to send.
TEST_F(AsioSocketTest, RefusedAttemptEndsClosedAfterItsHandler) {
  for (const bool handlerSends : {true, false}) {
    bool openInHandler = false, closedAfterSend = false;
    socket->OnSessionConnected = [&](std::uint16_t e) {
      connected.push_back(e);
      openInHandler = !socket->IsClosed();
      if (!handlerSends) return;
      // Sending on the refused connection closes the socket within the handler; without a send it
      // closes only after the handler has returned.
      socket->SendStr("Anfrage\n");
      closedAfterSend = socket->IsClosed();
    };
    RecordDataEvents();
    // Without this the second pass would stop waiting on the first pass's entry.
    connected.clear();
    ConnectTo(RefusingPort());
    RunUntil([this] { return !connected.empty(); });

    EXPECT_EQ(connected, std::vector<std::uint16_t>{ECONNREFUSED}) << handlerSends;
    EXPECT_TRUE(openInHandler);
    // In the second pass the handler returns early, so closedAfterSend keeps its false and matches
    // handlerSends.
    EXPECT_EQ(closedAfterSend, handlerSends);
    EXPECT_TRUE(socket->IsClosed());
    EXPECT_TRUE(dataEvents.empty());
  }
}

TEST_F(AsioSocketTest, FirstDataEventSeesOnlyTheFirstPiece) {
  PeerConnection peer = Establish();
  RecordDataEvents([&] {
    // The second piece leaves only after the first has been read, so it cannot be counted in the
    // first event. The size test keeps the second event from sending once more.
    if (dataEvents.size() == 1) peer.Send("zweiter Teil");
  });
  peer.Send("IP:192.0.2.7");
  RunUntil([this] { return dataEvents.size() == 2; });

  ASSERT_EQ(dataEvents.size(), 2u);
  EXPECT_EQ(dataEvents[0].waiting, 12);
  EXPECT_EQ(dataEvents[0].received, "IP:192.0.2.7");
  EXPECT_EQ(dataEvents[1].received, "zweiter Teil");
  EXPECT_FALSE(socket->IsClosed());
}

// However much arrives at once and however little a handler takes per event, every byte
// comes through once and in order, and the first event counts all that waits.
TEST_F(AsioSocketTest, HandlerTakingPiecesGetsEveryByteOnceInOrder) {
  struct Case {
    std::size_t replySize;
    int piece;
  };
  // With full pieces, 100 bytes at 64 take two events (64 + 36) and 5000 at 64 take 79 (78 x 64 =
  // 4992, then 8). The other rows can finish in a single Receive.
  const Case cases[] = {{100, 64}, {2048, 2048}, {5000, 64}, {5000, 8192}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.replySize << " bytes in pieces of " << c.piece);
    connected.clear();
    PeerConnection peer = Establish();
    std::string reply;
    for (std::size_t i = 0; i < c.replySize; ++i) reply += static_cast<char>('a' + i % 26);
    std::vector<int> waiting;
    std::string received;
    socket->OnDataAvailable = [&](std::uint16_t) {
      waiting.push_back(socket->RcvdCount());
      std::string buffer(static_cast<std::size_t>(c.piece), '\0');
      const int n = socket->Receive(buffer.data(), c.piece);
      if (n > 0) received.append(buffer, 0, static_cast<std::size_t>(n));
    };
    // The loop is not running yet, so the reply is handed over before the first data event can
    // count it.
    peer.Send(reply);
    RunUntil([&] { return received.size() >= reply.size(); });

    EXPECT_EQ(received, reply);
    ASSERT_FALSE(waiting.empty());
    EXPECT_EQ(waiting.front(), static_cast<int>(c.replySize));
    // Ends this connection so that the next pass can connect the same socket to the listener
    // again.
    socket->Close();
  }
}

// A reply longer than one read of the socket (2 KiB) is taken whole by the one Receive of
// the first data event, as the client's reply handlers take it: every byte once, in order.
TEST_F(AsioSocketTest, OneReceiveTakesAReplyLongerThanOneReadWhole) {
  struct Case {
    const char* name;
    std::size_t replySize;
    int buffer;  // 0: the count that RcvdCount names
  };
  // 2049 is one byte more than a 2048-byte read, and 5000 is two such reads plus 904 bytes. The
  // last row offers more room than there are bytes, so Receive must return 5000, not 8192.
  const Case cases[] = {{"OneByteOverARead", 2049, 0},
                        {"TwoReadsAndMore", 5000, 0},
                        {"BufferLargerThanTheReply", 5000, 8192}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connected.clear();
    PeerConnection peer = Establish();
    // Every byte value, and a misplaced chunk of 2 KiB would not match by chance.
    std::string reply;
    // The pattern repeats after 251 bytes, which does not divide 2048: byte 2048 has the value
    // 2048 % 251 = 40, so a chunk starting there differs from the one at byte 0, which starts with
    // 0.
    for (std::size_t i = 0; i < c.replySize; ++i) reply += static_cast<char>(i % 251);
    std::vector<int> waiting, taken;
    std::string received;
    socket->OnDataAvailable = [&](std::uint16_t) {
      waiting.push_back(socket->RcvdCount());
      const int count = c.buffer != 0 ? c.buffer : waiting.back();
      std::string buffer(static_cast<std::size_t>(count), '\0');
      taken.push_back(socket->Receive(buffer.data(), count));
      if (taken.back() > 0) received.append(buffer, 0, static_cast<std::size_t>(taken.back()));
    };
    peer.Send(reply);
    RunUntil([&] { return !taken.empty(); });

    const int size = static_cast<int>(c.replySize);
    // A one-element vector checks two things: the count was the full size, and no second event was
    // recorded.
    EXPECT_EQ(waiting, std::vector<int>{size});
    EXPECT_EQ(taken, std::vector<int>{size});
    // Compared as a bool so that a failure does not print thousands of raw bytes.
    EXPECT_TRUE(received == reply) << "the bytes taken differ from the reply";
    socket->Close();
  }
}

// A handler that takes no byte would only be woken again at once by the same bytes: it is
// not, and the bytes wait for a later Receive.
TEST_F(AsioSocketTest, HandlerThatReadsNothingIsNotWokenAgainAtOnce) {
  const struct {
    const char* name;
    std::function<void(IAsyncSocket&)> handler;
  } cases[] = {{"NoReceive", [](IAsyncSocket&) {}}, {"ReceiveOfNoBytes", [](IAsyncSocket& s) {
                                                       char byte;
                                                       // A size of 0 takes nothing, so this handler must be
                                                       // treated like the one that never calls Receive.
                                                       s.Receive(&byte, 0);
                                                     }}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    connected.clear();
    PeerConnection peer = Establish();
    int events = 0;
    socket->OnDataAvailable = [&](std::uint16_t) {
      ++events;
      c.handler(*socket);
    };
    peer.Send("Antwort");
    RunUntil([&] { return events > 0; });
    // RunUntil stops soon after the first event; this extra time would let a repeated wake-up show
    // in the count.
    platform.RunFor(100);

    EXPECT_EQ(events, 1);
    // The 7 bytes of "Antwort" are still counted, although the event that announced them is over.
    EXPECT_EQ(socket->RcvdCount(), 7);
    char buffer[16];
    const int n = socket->Receive(buffer, sizeof buffer);
    // Receive can return a negative count, which would become a huge length when cast to size_t;
    // max turns it into an empty string.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max(n, 0))), "Antwort");
    socket->Close();
  }
}

// The end of the stream is told through an ordinary data event with nothing to read, not through
// an error code.
TEST_F(AsioSocketTest, PeerClosingGivesOneEmptyDataEventAndClosesTheSocket) {
  PeerConnection peer = Establish();
  RecordDataEvents();
  peer.Close();
  RunUntil([this] { return socket->IsClosed(); });
  // Waiting only for the closed state could miss a second event, so the loop runs a little longer.
  platform.RunFor(50);

  ASSERT_EQ(dataEvents.size(), 1u);
  EXPECT_EQ(dataEvents[0].error, 0);
  EXPECT_EQ(dataEvents[0].waiting, 0);
  EXPECT_TRUE(socket->IsClosed());
  char byte;
  EXPECT_EQ(socket->RcvdCount(), 0);
  // On a closed socket Receive answers with a negative value, while RcvdCount simply gives 0.
  EXPECT_LT(socket->Receive(&byte, 1), 0);
}

TEST_F(AsioSocketTest, SendHandsAllBytesToThePeer) {
  PeerConnection peer = Establish();
  const std::string request =
      "Benutzer=m\xFC"
      "ller\n";
  socket->SendStr(request);
  // The loop gets time to pass on whatever SendStr has not yet handed to the system.
  platform.RunFor(50);

  // The request is 16 bytes, well within the 256 that one ReceiveSome can take.
  EXPECT_EQ(peer.ReceiveSome(), request);
}

// The peer first sees the end of the stream; the reset behind it makes its next send fail,
// which a graceful close would still accept.
TEST_F(AsioSocketTest, CloseResetsTheConnection) {
  PeerConnection peer = Establish();
  // The loop is not run afterwards, so Close itself has to bring about what the peer sees.
  socket->Close();

  EXPECT_TRUE(socket->IsClosed());
  EXPECT_EQ(peer.ReceiveSome(), "");
  // Follows the read on purpose: the end of the stream is taken first, then the send meets the
  // reset. Either errno counts as proof of it.
  const int sendError = peer.TrySend();
  EXPECT_TRUE(sendError == EPIPE || sendError == ECONNRESET) << sendError;
}

TEST_F(AsioSocketTest, NoEventOfAConnectionAfterItsClose) {
  PeerConnection peer = Establish();
  RecordDataEvents();
  peer.Send("Antwort");
  peer.Close();
  // Bytes and the peer's end are already under way, but the loop has not run since, so no handler
  // can have seen them. Close must drop both.
  socket->Close();
  platform.RunFor(100);

  EXPECT_TRUE(dataEvents.empty());
  // The one entry is the connected event from Establish.
  EXPECT_EQ(connected.size(), 1u);
}

TEST_F(AsioSocketTest, SettingsChangeOnlyWhileClosed) {
  // Kept so that the same port can be set again below: on an open socket a setter throws for a
  // different value but accepts the current one.
  const std::string port = listener.Port();
  PeerConnection peer = Establish();
  const std::vector<std::pair<const char*, std::function<void()>>> changes{
      {"proto", [&] { socket->SetProto("udp"); }},
      {"addr", [&] { socket->SetAddr("127.0.0.2"); }},
      {"port", [&] { socket->SetPort("1"); }}};
  for (const auto& [name, change] : changes) EXPECT_THROW(change(), Error) << name;
  EXPECT_NO_THROW(socket->SetProto("tcp"));
  EXPECT_NO_THROW(socket->SetAddr("127.0.0.1"));
  EXPECT_NO_THROW(socket->SetPort(port));

  socket->Close();
  // The same three changes pass once the socket is closed.
  for (const auto& [name, change] : changes) EXPECT_NO_THROW(change()) << name;
}

TEST_F(AsioSocketTest, ConnectRefusesWhatIsNotADottedAddressAndPort) {
  struct Case {
    const char* proto;
    const char* addr;
    const char* port;
  };
  // The addresses are a host name, one with three parts and an empty one. The ports are 0, 65536
  // (one above the 16-bit maximum of 65535), digits followed by a letter, and nothing. The last
  // row has a valid address and port, so only its protocol can be the reason.
  const Case cases[] = {
      {"tcp", "localhost", "900"}, {"tcp", "127.0.0", "900"},     {"tcp", "", "900"},
      {"tcp", "127.0.0.1", "0"},   {"tcp", "127.0.0.1", "65536"}, {"tcp", "127.0.0.1", "90a"},
      {"tcp", "127.0.0.1", ""},    {"icmp", "127.0.0.1", "900"}};
  for (const Case& c : cases) {
    // The setters take these values without complaint; the check belongs to Connect. Since a
    // failed Connect leaves the socket closed, the next row can set its own values.
    socket->SetProto(c.proto);
    socket->SetAddr(c.addr);
    socket->SetPort(c.port);
    EXPECT_THROW(socket->Connect(), Error) << c.proto << " " << c.addr << ":" << c.port;
    EXPECT_TRUE(socket->IsClosed());
  }
}

// The system refuses a stream to a broadcast address at once: the cycle must hear of it
// from Connect, not from a silent connected event.
TEST_F(AsioSocketTest, ImmediateRefusalFailsTheConnectItself) {
  // A local counter that hides the fixture's vector of the same name.
  int connected = 0;
  socket->OnSessionConnected = [&](std::uint16_t) { ++connected; };
  // No protocol is set, so this relies on a new socket starting out as a stream.
  socket->SetAddr("127.255.255.255");
  socket->SetPort("900");
  EXPECT_THROW(socket->Connect(), Error);
  EXPECT_TRUE(socket->IsClosed());
  // Gives a connected event that was queued in spite of the exception time to show up.
  platform.RunFor(100);
  EXPECT_EQ(connected, 0);
}

// The exception does not leave the loop: RunUntil returns normally, and the failure shows in the
// closed socket and in the end of stream at the peer.
TEST_F(AsioSocketTest, ConnectedHandlerThatThrowsLeavesTheSocketAborted) {
  socket->OnSessionConnected = [this](std::uint16_t e) {
    // Recorded before the throw, since the wait below depends on it.
    connected.push_back(e);
    throw Error("Anfrage nicht gebaut");
  };
  ConnectTo(listener.Port());
  RunUntil([this] { return !connected.empty(); });

  EXPECT_TRUE(socket->IsClosed());
  EXPECT_EQ(listener.Accept().ReceiveSome(), "");
}

TEST_F(AsioSocketTest, LookupOfLocalhostGivesTheLoopbackAddress) {
  socket->DnsLookup("localhost");
  // DnsLookup only starts the search; the result stays empty until the loop has delivered the
  // answer.
  EXPECT_TRUE(socket->DnsResult().empty());
  RunUntil([this] { return !lookups.empty(); });

  EXPECT_EQ(lookups, std::vector<std::uint16_t>{0});
  // Exactly one entry: an additional IPv6 loopback address would fail the comparison.
  EXPECT_EQ(socket->DnsResult(), std::vector<std::string>{"127.0.0.1"});
}

TEST_F(AsioSocketTest, NewerLookupReplacesTheOutstandingOne) {
  socket->DnsLookup("localhost");
  socket->DnsLookup("localhost");
  // Without a deadline of its own the loop returns once both lookups are through.
  platform.RunFor(kPatienceMs);

  // Two calls, one event: the replaced lookup reports neither success nor failure.
  EXPECT_EQ(lookups, std::vector<std::uint16_t>{0});
  EXPECT_EQ(socket->DnsResult(), std::vector<std::string>{"127.0.0.1"});
}

TEST_F(AsioSocketTest, AbortFailsTheOutstandingLookupLater) {
  socket->DnsLookup("localhost");
  socket->Abort();
  // Abort does not call the handler itself, so its caller is not re-entered; the failure comes
  // with the next run of the loop.
  EXPECT_TRUE(lookups.empty());
  platform.RunFor(kPatienceMs);

  ASSERT_EQ(lookups.size(), 1u);
  // Any nonzero code will do, as the test does not fix which error an abort reports.
  EXPECT_NE(lookups[0], 0);
  EXPECT_TRUE(socket->DnsResult().empty());
}

// An empty name is refused before any name server is asked, so this failure stays on this
// machine whatever its resolver settings.
TEST_F(AsioSocketTest, LookupOfAnEmptyNameFails) {
  // The refusal arrives as an event, like other lookup failures, and not as an exception from this
  // call.
  socket->DnsLookup("");
  RunUntil([this] { return !lookups.empty(); });

  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_NE(lookups[0], 0);
  EXPECT_TRUE(socket->DnsResult().empty());
}

// The lookup runs outside this process: afterwards nothing of it remains here.
TEST_F(AsioSocketTest, LookupLeavesNoChildThreadOrDescriptor) {
  // Both baselines are taken with the fixture's own sockets already open, so a difference can only
  // come from the lookup.
  const int threads = ThreadCount();
  const long descriptors = OpenDescriptorCount();
  socket->DnsLookup("localhost");
  RunUntil([this] { return !lookups.empty(); });

  EXPECT_EQ(lookups, std::vector<std::uint16_t>{0});
  EXPECT_EQ(ThreadCount(), threads);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(AsioSocketTest, CancelledLookupLeavesNoChildAtOnce) {
  struct Case {
    const char* cancel;
    std::function<void()> action;
    std::size_t childrenAfter;
  };
  // A newer lookup ends the old child but starts its own, hence 1; the other two leave 0.
  // Destruction has to stay last because it empties socket, which the earlier rows still use.
  const Case cases[] = {{"newer lookup", [this] { socket->DnsLookup("localhost"); }, 1},
                        {"abort", [this] { socket->Abort(); }, 0},
                        {"destruction", [this] { socket.reset(); }, 0}};
  for (const Case& c : cases) {
    socket->DnsLookup("localhost");
    c.action();
    // Checked before the loop runs again: the cancelled child must be gone when the cancelling
    // call returns.
    EXPECT_EQ(OwnChildren().size(), c.childrenAfter) << c.cancel;
    // Lets the replacement lookup finish and delivers pending events before the next row starts.
    platform.RunFor(kPatienceMs);
    EXPECT_TRUE(NoChildLeft()) << c.cancel;
  }
}

TEST_F(AsioSocketTest, LookupAndConnectionLeaveEachOtherAlone) {
  PeerConnection peer = Establish();
  RecordDataEvents();
  socket->DnsLookup("localhost");
  RunUntil([this] { return !lookups.empty(); });
  EXPECT_FALSE(socket->IsClosed());

  peer.Send("Antwort");
  RunUntil([this] { return !dataEvents.empty(); });
  ASSERT_EQ(dataEvents.size(), 1u);
  EXPECT_EQ(dataEvents[0].received, "Antwort");

  socket->DnsLookup("localhost");
  // Unlike Abort, Close leaves the outstanding lookup running, so the second entry below is again
  // a success.
  socket->Close();
  platform.RunFor(kPatienceMs);
  EXPECT_EQ(lookups, (std::vector<std::uint16_t>{0, 0}));
}

TEST_F(AsioSocketTest, DatagramCarriesTheBytesAndEmptyTextSendsNothing) {
  DatagramReceiver receiver("127.0.0.1");
  socket->SetProto("udp");
  socket->SetAddr("127.0.0.1");
  socket->SetPort(std::to_string(receiver.Port()));
  socket->Connect();
  // A datagram socket is open as soon as Connect returns, and no connected event follows, as the
  // end of the test checks.
  EXPECT_FALSE(socket->IsClosed());

  // The length is given because the text holds a zero byte, at which a plain C string would end: 8
  // characters, then \xFC, \0 and x make 11.
  const std::string token = std::string("HB-Token\xFC\0x", 11);
  // Had this sent an empty datagram, the receiver would see "" first instead of the token.
  socket->SendStr("");
  socket->SendStr(token);
  // Closing right after the send must not lose the datagram.
  socket->Close();
  platform.RunFor(50);

  EXPECT_EQ(receiver.Next(), token);
  EXPECT_TRUE(connected.empty());
  EXPECT_TRUE(socket->IsClosed());
}

TEST_F(AsioSocketTest, DestroyedSocketDeliversNothing) {
  bool called = false;
  // One handler serves both events, so a late call from either the connection or the lookup sets
  // the flag.
  socket->OnSessionConnected = socket->OnDnsLookupDone = [&](std::uint16_t) { called = true; };
  ConnectTo(listener.Port());
  socket->DnsLookup("localhost");
  // Destroyed while a connection attempt and a lookup are both outstanding; the loop then runs to
  // show that neither still reaches the handler.
  socket.reset();
  platform.RunFor(200);

  EXPECT_FALSE(called);
}

// Does without the fixture because the platform has to be destroyed before the alarm and the
// socket made from it.
TEST(AsioPlatformTest, ComponentsMayOutliveThePlatform) {
  RecordingEventLog log;
  NoWindows windows;
  LoopbackListener listener;
  auto platform = std::make_unique<AsioPlatform>(log, windows);
  auto alarm = platform->NewAlarm([] { FAIL(); });
  auto socket = platform->NewSocket();
  socket->OnSessionConnected = socket->OnDnsLookupDone = [](std::uint16_t) { FAIL(); };
  // The loop is never run here, so even this short alarm must not fire; its handler, like the
  // socket's, fails the test if called.
  alarm->ArmAfter(1);
  socket->SetAddr("127.0.0.1");
  socket->SetPort(listener.Port());
  socket->Connect();
  socket->DnsLookup("localhost");

  // An armed alarm, a connection attempt and a lookup are still pending here. Close and the
  // destructors below must cope without the platform.
  platform.reset();
  socket->Close();
  socket.reset();
  alarm.reset();
  EXPECT_TRUE(NoChildLeft());
}

// A socket handler that changes an alarm several times leaves it with the last change.
struct AlarmChange {
  const char* name;
  // A plain function pointer is enough, as the lambdas in the rows capture nothing.
  void (*apply)(IAlarm&);
  // Whether the alarm is expected to go off before the test stops the loop.
  bool fires;
};

// A row shows up in failure messages by its name, not by its bytes.
void PrintTo(const AlarmChange& row, std::ostream* out) {
  *out << row.name;
}

class AsioSocketAlarmTest : public AsioSocketTest,
                            public ::testing::WithParamInterface<AlarmChange> {};

TEST_P(AsioSocketAlarmTest, LastChangeInASocketHandlerHolds) {
  bool fired = false;
  auto alarm = platform.NewAlarm([&] { fired = true; });
  // A minute is far beyond the patience of 3 seconds, so the alarm can fire only if the handler
  // shortens it.
  alarm->ArmAfter(60000);
  auto end = platform.NewAlarm([&] { platform.Stop(); });
  socket->OnSessionConnected = [&](std::uint16_t e) {
    connected.push_back(e);
    GetParam().apply(*alarm);
    // Started in the handler, after the change: an alarm set to 1 ms has ample time to fire before
    // the loop stops at 100 ms.
    end->ArmAfter(100);
  };
  ConnectTo(listener.Port());
  platform.RunFor(kPatienceMs);

  EXPECT_EQ(connected, std::vector<std::uint16_t>{0});
  EXPECT_EQ(fired, GetParam().fires);
}

INSTANTIATE_TEST_SUITE_P(Changes, AsioSocketAlarmTest,
                         ::testing::Values(AlarmChange{"CancelRearm",
                                                       [](IAlarm& a) {
                                                         // The cancel must not swallow the arming that
                                                         // follows it: the alarm fires after 1 ms.
                                                         a.Cancel();
                                                         a.ArmAfter(1);
                                                       },
                                                       true},
                                           AlarmChange{"RearmCancel",
                                                       [](IAlarm& a) {
                                                         // The cancel must also undo an arming made a moment
                                                         // earlier in the same handler.
                                                         a.ArmAfter(1);
                                                         a.Cancel();
                                                       },
                                                       false},
                                           AlarmChange{"ShortThenLong",
                                                       [](IAlarm& a) {
                                                         a.ArmAfter(1);
                                                         // Replaces the 1 ms instead of adding a second
                                                         // deadline, so nothing fires within the 100 ms.
                                                         a.ArmAfter(60000);
                                                       },
                                                       false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellmoray::test
