// The watch for the desktop client as steps on virtual time: the service steps aside while
// the window is there and registers again soon after it has gone.
#include <algorithm>

#include "ClientFixture.h"

namespace pellmoray::testing {
namespace {

using ::testing::ElementsAre;

const WindowInfo kDesktopClient{7, "pellmoray-quillet", "TFormMain"};
const std::string kPausedTick = "SetIP: Windows Client is runnig...";

class DesktopClientTest : public ClientFixture {
 protected:
  /// Started as the service with an account: registration at 5 s, first watch at 10 s.
  TPellmorayC& Started() {
    TPellmorayC& c =
        StartedClient("[DEBUG]\r\nDebug=97\r\n[ACCOUNT]\r\nAccount=kunde\r\nPasswd=geheim\r\n");
    NewLogTexts();
    return c;
  }

  sim::SimSocket& SetIP() { return Sock(client_->SSetIP); }
};

TEST_F(DesktopClientTest, WatchPausesOnlyTheServiceForTheDesktopClientsWindow) {
  struct Case {
    const char* name;
    std::vector<WindowInfo> windows;
    int daemonMode;
    bool paused;
    bool hasDisplay = true;
  };
  const Case cases[] = {
      {"its window", {kDesktopClient}, 1, true},
      {"a tooltip only", {{3, "Pellmoray-Quillet", "THintWindow"}}, 1, false},
      {"a tooltip above it",
       {{3, "Pellmoray-Quillet", "THintWindow"}, {7, "PELLMORAY-QUILLET 3.0 - Status", "TForm"}},
       1,
       true},
      {"not the service", {kDesktopClient}, 0, false},
      {"no display: the watch never ticks", {kDesktopClient}, 1, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    sim_.windows = k.windows;
    sim_.hasDisplay = k.hasDisplay;
    TPellmorayC& c = Started();
    EXPECT_EQ(c.TimerProcList.Enabled(), k.hasDisplay);
    c.State.DaemonMode = static_cast<std::uint8_t>(k.daemonMode);  // the watch runs already
    sim_.Advance(9999);
    EXPECT_FALSE(c.State.DesktopClientRunning);
    sim_.Advance(1);
    EXPECT_EQ(c.State.DesktopClientRunning, k.paused);
    EXPECT_EQ(c.Paused(), k.paused);
    EXPECT_EQ(c.TimerSetIP.Interval(), k.paused ? 5000u : 30000u);
  }
}

TEST_F(DesktopClientTest, AlreadyRunningAtStartLetsOneRegistrationThroughThenPauses) {
  sim_.windows = {kDesktopClient};
  TPellmorayC& c = Started();
  sim_.Advance(5000);
  EXPECT_EQ(SetIP().connects.size(), 1u);  // its reply never comes
  sim_.Advance(5000);
  EXPECT_TRUE(c.Paused());

  sim_.Advance(15000);  // registration ticks at 15, 20 and 25 s
  EXPECT_THAT(NewLogTexts(), ElementsAre(kPausedTick, kPausedTick, kPausedTick));
  EXPECT_EQ(SetIP().connects.size(), 1u);
  EXPECT_FALSE(SetIP().IsClosed());  // a paused tick does not even clear up
}

TEST_F(DesktopClientTest, PauseEndsAtTheNextWatchAndRegistrationFollowsWithinFiveSeconds) {
  sim_.windows = {kDesktopClient};
  TPellmorayC& c = Started();
  sim_.Advance(20001);   // paused since 10 s, just seen again at 20 s
  sim_.windows.clear();  // the desktop client closes right after a watch
  const std::size_t connects = SetIP().connects.size();
  sim_.Advance(9998);
  EXPECT_TRUE(c.Paused());
  EXPECT_EQ(SetIP().connects.size(), connects);
  sim_.Advance(1);  // the watch at 30 s
  EXPECT_FALSE(c.Paused());
  sim_.Advance(5000);  // 15 s after the window went
  EXPECT_EQ(SetIP().connects.size(), connects + 1);
}

TEST_F(DesktopClientTest, ReplyToARequestSentBeforeThePauseIsHandledInFull) {
  sim_.windows = {kDesktopClient};
  TPellmorayC& c = Started();
  sim_.Advance(5000);
  SetIP().CompleteConnect();
  sim_.RunPending();
  sim_.Advance(7000);  // the server answers at 12 s, after the pause has begun
  ASSERT_TRUE(c.Paused());
  SetIP().Deliver("SI:10 MI:5 IP:192.0.2.7\r\n");
  sim_.RunPending();
  EXPECT_EQ(c.State.KnownIP, "192.0.2.7");
  EXPECT_TRUE(c.TimerMyIP.Enabled());
  EXPECT_EQ(c.TimerSetIP.Interval(), 600000u);

  NewLogTexts();
  sim_.Advance(13000);  // the watch at 20 s brings back the five-second ticks: 25 s
  EXPECT_EQ(c.TimerSetIP.Interval(), 5000u);
  EXPECT_THAT(NewLogTexts(), ElementsAre(kPausedTick));
  EXPECT_EQ(SetIP().connects.size(), 1u);
}

}  // namespace
}  // namespace pellmoray::testing
