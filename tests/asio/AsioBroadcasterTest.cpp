// The log datagram sender against a UDP receiver on loopback.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "AsioTestSupport.h"
#include "platform/Error.h"

namespace pellmoray::test {
namespace {

// The loopback network's broadcast address stands in for the local network's.
constexpr const char* kLoopbackBroadcast = "127.255.255.255";

class AsioBroadcasterTest : public ::testing::Test {
 protected:
  /// Bound to the wildcard address: one bound to 127.0.0.1 would not see broadcasts.
  DatagramReceiver receiver{"0.0.0.0"};
  RecordingEventLog log;
  NoWindows windows;
  AsioPlatform platform{log, windows};
  std::unique_ptr<IUdpBroadcaster> broadcaster =
      platform.NewBroadcaster(kLoopbackBroadcast, receiver.Port());
};

TEST_F(AsioBroadcasterTest, SendsTheTextAsOneBroadcastDatagram) {
  broadcaster->SetBroadcast(true);
  const std::string event =
      "Aktualisierung abgeschlossen. gr\xFC\xDF"
      "e";
  broadcaster->Send(event);
  broadcaster->Send("");

  EXPECT_EQ(receiver.Next(), event);
  EXPECT_EQ(receiver.Next(), "");
}

TEST_F(AsioBroadcasterTest, FailuresCarryTheTextsOfTheLog) {
  struct Case {
    const char* what;
    bool broadcast;
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"without permission", false, "Ereignis", "Socket-Fehler # 13\r\nPermission denied"},
      {"too long", true, std::string(70000, 'x'),
       "Package-Gr\xF6\xDF"
       "e zu hoch"},
  };
  for (const Case& c : cases) {
    broadcaster->SetBroadcast(c.broadcast);
    try {
      broadcaster->Send(c.bytes);
      ADD_FAILURE() << c.what << ": sent";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.message) << c.what;
    }
  }
}

TEST_F(AsioBroadcasterTest, PermissionFollowsTheSwitchOnAnOpenSocket) {
  broadcaster->SetBroadcast(true);
  broadcaster->Send("erstes");
  broadcaster->SetBroadcast(false);

  EXPECT_THROW(broadcaster->Send("zweites"), Error);
  EXPECT_EQ(receiver.Next(), "erstes");
}

}  // namespace
}  // namespace pellmoray::test
