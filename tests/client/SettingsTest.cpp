/*
 * Checks how the client turns an INI file into its settings: each test writes a text, has the
 * client load it and compares the fields of State with the expected values. One client serves all
 * loads within a test, so later cases run on top of the State the earlier ones left.
 */
#include "ClientFixture.h"

namespace pellmoray::testing {
namespace {

class SettingsTest : public ClientFixture {
 protected:
  // Creates the client on the first call and reuses it afterwards; tests that read client_
  // directly need a Load before that. The result is a copy, so later loads leave it unchanged.
  Settings Load(const std::string& iniText) {
    WriteIni(iniText);
    TPellmorayC& c = client_ ? *client_ : MakeClient();
    c.LoadSettings();
    return c.State;
  }
};

TEST_F(SettingsTest, MissingFileGivesTheDefaults) {
  // An empty file and an absent one must give the same values: s keeps the first result while the
  // second load runs without the file.
  const Settings s = Load("");
  std::filesystem::remove(folder_ + "/pellmoray.ini");
  client_->LoadSettings();
  for (const Settings& x : {s, static_cast<Settings>(client_->State)}) {
    EXPECT_EQ(x.DebugLevel, 15);
    EXPECT_FALSE(x.Broadcast);
    EXPECT_EQ(x.Notify, 1);
    EXPECT_EQ(x.Expire, 10);
    EXPECT_EQ(x.HeartBeat, 0);
    EXPECT_EQ(x.Domain, "dyn.sim");
    for (const std::string* t : {&x.Account, &x.Passwd, &x.ExpireIP, &x.ExpireURL, &x.Notify2,
                                 &x.MX, &x.MXbak, &x.SubList})
      EXPECT_EQ(*t, "");
  }
}

TEST_F(SettingsTest, IntegerForms) {
  struct Case {
    const char* value;
    int debugLevel;
  };
  // The number must fill the whole value, so 12abc gives the default 15. What parses is cut to its
  // low byte: 256 becomes 0 and -1 becomes 255. 99999999999 exceeds 32 bits and also gives 15.
  for (const Case& c : {Case{"256", 0},
                        {"-1", 255},
                        {"0x1F", 31},
                        {"$1F", 31},
                        {"x1f", 31},
                        {"0X1f", 31},
                        {"  20", 20},
                        {"+7", 7},
                        {"word", 15},
                        {"", 15},
                        {"12abc", 15},
                        {"0xFFFFFFFF", 255},
                        {"99999999999", 15}}) {
    EXPECT_EQ(Load(std::string("[DEBUG]\nDebug=") + c.value + "\n").DebugLevel, c.debugLevel)
        << c.value;
  }
  // Expire keeps its sign, while Notify and HeartBeat wrap at 256, so 257 reads as 1.
  EXPECT_EQ(Load("[ACCOUNT]\nExpire=-1\nNotify=256\nHeartBeat=257\n").Expire, -1);
  EXPECT_EQ(client_->State.Notify, 0);
  EXPECT_EQ(client_->State.HeartBeat, 1);
}

TEST_F(SettingsTest, BooleansAreIntegers) {
  for (const auto& [value, on] : std::vector<std::pair<std::string, bool>>{
           {"1", true}, {"2", true}, {"-1", true}, {"0", false}, {"true", false}, {"yes", false}})
    EXPECT_EQ(Load("[OPTIONS]\nBroadcast=" + value + "\n").Broadcast, on) << value;
}

TEST_F(SettingsTest, NamesMatchWithoutRegardToCaseAndWindowsFilesReadAlike) {
  const Settings s = Load(
      "[account]\r\nACCOUNT=kunde\r\npasswd=geheim\xFC\r\nDomain=meine.example\r\n"
      "[Debug]\r\ndebug=99\r\n");
  EXPECT_EQ(s.Account, "kunde");
  EXPECT_EQ(s.Passwd, "geheim\xFC");
  EXPECT_EQ(s.Domain, "meine.example");
  EXPECT_EQ(s.DebugLevel, 99);
}

TEST_F(SettingsTest, SubListOrderAndCustomItems) {
  struct Case {
    const char* domainSection;
    const char* subList;
  };
  for (const Case& c : {
           // Fixed names precede custom ones, which follow by number from 1 to 15, whatever the
           // file order. Each entry ends in a comma, so custom5 without a name leaves a lone one.
           Case{"www=1\nmail=1\ncustom2=1\ncustom2sub=home\n", "www,mail,home,"},
           {"custom1=1\ncustom1sub=eins\nmx=1\nwww=1\n", "www,mx,eins,"},
           {"custom5=1\n", ","},
           {"custom0=1\ncustom0sub=null\ncustom16=1\ncustom16sub=x\n", ""},
           {"custom3sub=ohne\n", ""},
           {"custom15=1\ncustom15sub=last\ncustom9=2\ncustom9sub=nine\nftp=1\npop=1\n",
            "ftp,pop,nine,last,"},
           {"www=yes\n", ""},
       })
    EXPECT_EQ(Load(std::string("[DOMAIN]\n") + c.domainSection).SubList, c.subList)
        << c.domainSection;
}

TEST_F(SettingsTest, LongValuesAreCutAt2047Bytes) {
  const std::string value(3000, 'a');
  EXPECT_EQ(Load("[ACCOUNT]\nNotify2=" + value + "\n").Notify2, value.substr(0, 2047));
}

TEST_F(SettingsTest, EveryLoadReplacesEveryValue) {
  // Both values differ from the defaults, so any left over would show after the second load.
  Load("[ACCOUNT]\nHeartBeat=1\nAccount=kunde\n[DEBUG]\nDebug=99\n");
  const Settings s = Load("[ACCOUNT]\nAccount=kunde\n");
  EXPECT_EQ(s.HeartBeat, 0);
  EXPECT_EQ(s.DebugLevel, 15);
}

TEST_F(SettingsTest, TheFileIsNeverWritten) {
  const std::string text = "[ACCOUNT]\r\nAccount=kunde\r\n";
  Load(text);
  // Binary mode keeps the \r\n pairs intact for the comparison.
  std::ifstream in(folder_ + "/pellmoray.ini", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
}

}  // namespace
}  // namespace pellmoray::testing
