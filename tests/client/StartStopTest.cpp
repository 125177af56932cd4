/*
 * Checks what creating, starting and stopping a client does to its timers, its log and its State.
 * The tests read the client's members directly after each call, and none of them advances the
 * simulated time, so no timer's work is tested here.
 */
#include "ClientFixture.h"

namespace pellmoray::testing {
namespace {

using ::testing::ElementsAre;

TEST_F(ClientFixture, StartLogsTitleAndArmsRegistrationAndWatch) {
  TPellmorayC& c = StartedClient("[ACCOUNT]\r\nAccount=kunde\r\n");
  // The code grows by one letter at the start: six capitals and three digits, then D.
  EXPECT_EQ(c.State.AuthCode, "ABCDEF123D");
  EXPECT_THAT(LogTexts(), ElementsAre(c.State.ProductTitle + " gestartet."));
  EXPECT_TRUE(c.TimerSetIP.Enabled());
  EXPECT_EQ(c.TimerSetIP.Interval(), 5000u);
  EXPECT_TRUE(c.TimerProcList.Enabled());
  EXPECT_FALSE(c.TimerMyIP.Enabled());
}

TEST_F(ClientFixture, StopLogsAndDisarmsOnlyTheUpdateCycles) {
  TPellmorayC& c = StartedClient("");
  // Both are switched on by hand so that the stop has something to prove: it must turn TimerMyIP
  // off and leave TimerHeartBeat alone.
  c.TimerMyIP.SetEnabled(true);
  c.TimerHeartBeat.SetEnabled(true);
  c.StopClient();
  EXPECT_THAT(LogTexts(), ElementsAre(c.State.ProductTitle + " gestartet.",
                                      c.State.ProductTitle + " beendet."));
  EXPECT_FALSE(c.TimerSetIP.Enabled());
  EXPECT_FALSE(c.TimerMyIP.Enabled());
  EXPECT_TRUE(c.TimerHeartBeat.Enabled());
  EXPECT_TRUE(c.TimerProcList.Enabled());
  EXPECT_TRUE(c.TimerDNS.Enabled());
}

TEST_F(ClientFixture, ProductTitleCarriesTheVersionValues) {
  TPellmorayC& c = MakeClient();
  // With a search limited to position 0, rfind is a plain prefix test.
  EXPECT_EQ(c.State.ProductTitle.rfind("Pellmoray-Quillet 3.0 (Build:3.0.0.176;", 0), 0u);
  EXPECT_EQ(c.State.ProductTitle.back(), ')');
  EXPECT_TRUE(sim_.broadcastEnabled);
}

TEST_F(ClientFixture, CreationArmsOnlyTheAddressRefresh) {
  TPellmorayC& c = MakeClient();
  for (const Timer* t : {&c.TimerMyIP, &c.TimerSetIP, &c.TimerHeartBeat, &c.TimerProcList})
    EXPECT_FALSE(t->Enabled());
  EXPECT_TRUE(c.TimerDNS.Enabled());
  EXPECT_EQ(c.TimerDNS.Interval(), 1000u);
}

TEST_F(ClientFixture, ClientCodeMustBeSixCapitalsAndThreeDigits) {
  // In order: empty, 8 and 10 characters, small letters, a digit in sixth place, a letter at the
  // end, and a byte outside A to Z. The last literal is split because E and F would otherwise
  // extend the hex escape.
  for (const char* bad : {"", "ABCDEF12", "ABCDEF1234", "abcdef123", "ABCDE1123", "ABCDEF12X",
                          "ABC\xC4"
                          "EF123"}) {
    WriteIni(std::string("[CLIENT]\nAuthCode=") + bad + "\n");
    TPellmorayC& c = MakeClient();
    try {
      c.LoadClientCode();
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("[CLIENT] AuthCode")) << bad;
    }
  }
  // Section and key names match in any case, though the value itself must be in capitals.
  WriteIni("[client]\nauthcode=XYZABC007\n");
  TPellmorayC& c = MakeClient();
  c.LoadClientCode();
  EXPECT_EQ(c.State.AuthCode, "XYZABC007");
}

TEST_F(ClientFixture, StartFailsWhenTheLogCannotBeWritten) {
  WriteIni("[CLIENT]\nAuthCode=ABCDEF123\n");
  ClientConfig config = SimConfig(folder_);
  // The code is valid, so the missing folder is the only reason for the start to fail.
  config.logPath = folder_ + "/no-such-folder/PellmorayD.log";
  TPellmorayC c(sim_, config);
  c.LoadClientCode();
  EXPECT_THROW(c.StartClient("D"), Error);
  // What the start had not yet done stays undone.
  EXPECT_FALSE(c.TimerSetIP.Enabled());
  EXPECT_FALSE(c.TimerProcList.Enabled());
}

}  // namespace
}  // namespace pellmoray::testing
