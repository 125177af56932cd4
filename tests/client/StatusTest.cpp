// The one-line state the service manager shows: after the start, every registration, query
// and failure, with the known address and when the next registration is due.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ClientFixture.h"

namespace pellmoray::testing {
namespace {

constexpr std::uint32_t kTenMinutes = 600000;  // SI:10

class StatusTest : public ClientFixture {
 protected:
  sim::SimSocket& SetIP() { return Sock(client_->SSetIP); }
  sim::SimSocket& MyIP() { return Sock(client_->SMyIP); }

  void Exchange(sim::SimSocket& socket, const std::string& reply) {
    socket.CompleteConnect();
    sim_.RunPending();
    socket.Deliver(reply);
    sim_.RunPending();
  }

  ::testing::AssertionResult Shown(const std::string& event, std::optional<std::uint32_t> next) {
    if (sim_.statuses.empty()) return ::testing::AssertionFailure() << "no status shown";
    const sim::ShownStatus& last = sim_.statuses.back();
    if (last.event == event && last.nextRegistrationMs == next)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "shown: \"" << last.event << "\", next "
           << (last.nextRegistrationMs ? std::to_string(*last.nextRegistrationMs) : "unchanged");
  }
};

TEST_F(StatusTest, FollowsTheCyclesFromStartToFailure) {
  StartedClient("[ACCOUNT]\r\nAccount=kunde\r\nPasswd=geheim\r\n");
  EXPECT_TRUE(Shown("Gestartet", 5000));

  sim_.Advance(5000);
  Exchange(SetIP(), "SI:10 MI:4 IP:192.0.2.7\n");
  EXPECT_TRUE(Shown("Aktualisierung abgeschlossen, IP 192.0.2.7", kTenMinutes));

  // A query leaves the registration's countdown running, and the status keeps its time.
  sim_.Advance(240000);  // MI:4
  Exchange(MyIP(), "192.0.2.7\n");
  EXPECT_TRUE(Shown("IP Adresse ermittelt, IP 192.0.2.7", std::nullopt));
  sim_.Advance(240000);
  Exchange(MyIP(), "192.0.2.99\n");
  EXPECT_TRUE(Shown("Neue IP Adresse ermittelt, IP 192.0.2.99", 5000));

  sim_.Advance(5000);
  SetIP().CompleteConnect(10061);  // refused
  sim_.RunPending();
  EXPECT_TRUE(
      Shown("Keine Verbindung zum Aktualisierungsserver (Fehler 10061), IP 192.0.2.99", 30000));

  sim_.Advance(30000);
  Exchange(SetIP(), "SI:10 MI:5 ec:1 FEHLER\n");
  EXPECT_TRUE(Shown("Aktualisierung FEHLERHAFT, IP 192.0.2.99", 60000));

  sim_.Advance(60000);
  Exchange(SetIP(), "C1:98 M1:Wartung heute SI:5\n");
  EXPECT_TRUE(Shown("Meldung des Servers: Wartung heute, IP 192.0.2.99", 900000));
}

// While the registration timer is off no registration is due, whatever interval it keeps:
// here a query's reply after the stop finds a new address.
TEST_F(StatusTest, NamesNoNextRegistrationWhileTheRegistrationIsOff) {
  TPellmorayC& c = StartedClient("[ACCOUNT]\r\nAccount=kunde\r\nPasswd=geheim\r\n");
  sim_.Advance(5000);
  Exchange(SetIP(), "SI:10 MI:4 IP:192.0.2.7\n");
  sim_.Advance(240000);  // the query tick
  c.StopClient();
  ASSERT_FALSE(c.TimerSetIP.Enabled());
  Exchange(MyIP(), "192.0.2.99\n");
  EXPECT_EQ(c.TimerSetIP.Interval(), 5000u);
  EXPECT_TRUE(Shown("Neue IP Adresse ermittelt, IP 192.0.2.99", 0));
}

TEST_F(StatusTest, SaysOnceThatNoAccountIsSetAndNamesNoNextRegistration) {
  StartedClient("");
  sim_.Advance(5000);
  EXPECT_TRUE(Shown("Kein Account eingetragen, keine Aktualisierung", 0));
  const std::size_t shown = sim_.statuses.size();
  sim_.Advance(60000);
  EXPECT_EQ(sim_.statuses.size(), shown) << "a status for every idle tick";
}

TEST_F(StatusTest, NoAccountReturnsAfterTheDesktopClientsPause) {
  StartedClient("");
  sim_.windows = {{7, "Pellmoray-Quillet", "TFormMain"}};
  sim_.Advance(10000);  // the tick at 5 s, then the watch at 10 s
  EXPECT_TRUE(Shown("Pellmoray-Quillet l\xE4uft; der Dienst setzt aus", 0));
  const std::size_t before = sim_.statuses.size();
  sim_.windows.clear();
  sim_.Advance(30000);
  std::vector<std::string> shown;
  for (std::size_t i = before; i < sim_.statuses.size(); ++i)
    shown.push_back(sim_.statuses[i].event);
  EXPECT_THAT(shown, ::testing::ElementsAre("Pellmoray-Quillet beendet; der Dienst arbeitet weiter",
                                            "Kein Account eingetragen, keine Aktualisierung"));
}

TEST_F(StatusTest, TellsWhenTheServiceStepsAsideAndComesBack) {
  // With an account, so that no registration tick has a status of its own to show.
  StartedClient("[ACCOUNT]\r\nAccount=kunde\r\nPasswd=geheim\r\n");
  sim_.windows = {{7, "Pellmoray-Quillet", "TFormMain"}};
  sim_.Advance(10000);
  EXPECT_TRUE(Shown("Pellmoray-Quillet l\xE4uft; der Dienst setzt aus", 0));
  const std::size_t shown = sim_.statuses.size();
  sim_.Advance(10000);
  EXPECT_EQ(sim_.statuses.size(), shown) << "a status for every check while paused";
  sim_.windows.clear();
  sim_.Advance(10000);
  EXPECT_TRUE(Shown("Pellmoray-Quillet beendet; der Dienst arbeitet weiter", 5000));
}

}  // namespace
}  // namespace pellmoray::testing
