// Name lookups and connections of the real socket component on Windows, on loopback.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/asio/AsioPlatform.h"
#include "support/RecordingSystem.h"

namespace pellmoray::test {
namespace {

// Collects the code of every completion, 0 for success, so that a test can check how often the
// socket reported as well as what.
class AsioSocketWindowsTest : public ::testing::Test {
 protected:
  AsioSocketWindowsTest() {
    socket->OnDnsLookupDone = [this](std::uint16_t e) { lookups.push_back(e); };
    socket->OnSessionConnected = [this](std::uint16_t e) { connects.push_back(e); };
  }

  // Runs the loop in short slices until the condition holds, 10 s at most.
  template <class Condition>
  void RunUntil(Condition done) {
    // The condition is checked before each slice of 50 ms. Running out of time is not reported
    // here, so the tests assert the result afterwards.
    for (int i = 0; i < 200 && !done(); ++i) platform.RunFor(50);
  }

  RecordingEventLog log;
  NoWindows windows;
  // Takes the log and the window list, so both are declared before it. Members are destroyed in
  // reverse order, so the socket goes before its platform.
  AsioPlatform platform{log, windows};
  std::unique_ptr<IAsyncSocket> socket = platform.NewSocket();
  std::vector<std::uint16_t> lookups;
  std::vector<std::uint16_t> connects;
};

TEST_F(AsioSocketWindowsTest, LooksUpLocalhost) {
  socket->DnsLookup("localhost");
  RunUntil([&] { return !lookups.empty(); });
  ASSERT_EQ(lookups, std::vector<std::uint16_t>{0});
  // Exactly one address is expected; an additional IPv6 loopback address would fail the test.
  EXPECT_EQ(socket->DnsResult(), std::vector<std::string>{"127.0.0.1"});
}

TEST_F(AsioSocketWindowsTest, NewerLookupReplacesTheOutstandingOne) {
  socket->DnsLookup("localhost");
  socket->DnsLookup("localhost");
  RunUntil([&] { return !lookups.empty(); });
  // Runs on after the first result, so that a late report of the replaced lookup would be counted.
  platform.RunFor(300);
  EXPECT_EQ(lookups.size(), 1u);
}

TEST_F(AsioSocketWindowsTest, AbortCancelsTheLookupWhichCompletesAsFailed) {
  socket->DnsLookup("localhost");
  socket->Abort();
  RunUntil([&] { return !lookups.empty(); });
  platform.RunFor(300);
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_NE(lookups[0], 0);
}

TEST_F(AsioSocketWindowsTest, ReportsARefusedConnection) {
  // A port nobody listens on: the listener is opened and closed again to find one.
  asio::io_context io;
  // Port 0 lets the system choose a free port, which has to be read before the listener is closed.
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  const std::string port = std::to_string(probe.local_endpoint().port());
  probe.close();
  socket->SetAddr("127.0.0.1");
  socket->SetPort(port);
  socket->Connect();
  RunUntil([&] { return !connects.empty(); });
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_NE(connects[0], 0);
}

TEST_F(AsioSocketWindowsTest, RefusesShortDottedForms) {
  for (const char* addr : {"127.0.0", "127.1", "0x7f.0.0.1", "127.0.0.01"}) {
    SCOPED_TRACE(addr);
    socket->SetAddr(addr);
    socket->SetPort("900");
    EXPECT_THROW(socket->Connect(), Error);
    socket->Close();
  }
}

}  // namespace
}  // namespace pellmoray::test
