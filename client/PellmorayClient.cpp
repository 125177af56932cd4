// The client module: its components, creation, start and stop.
#include "client/PellmorayClient.h"

#include "BuildConfig.h"
#include "d6tools/Identity.h"
#include "platform/System.h"

namespace pellmoray {

// Ties the client together: file paths come from the executable's folder and servers from the
// build, the constructor routes timer and socket events to the handlers, and start and stop switch
// the cycles. The address refresh does not wait for StartClient, since TimerDNS is enabled from
// creation. LoadClientCode has to run before StartClient, because it overwrites the AuthCode to
// which the suffix is appended.
ClientConfig DefaultClientConfig() {
  const std::string folder = ExeFolder() + PathSeparator();
  ClientConfig c;
  c.settingsPath = folder + "pellmoray.ini";
  c.logPath = folder + ExeBaseName(false) + ".log";
  c.updateHost = build::kUpdateHost;
  c.updateAddr = build::kUpdateAddr;
  c.heartBeatHost = build::kHeartBeatHost;
  c.heartBeatAddr = build::kHeartBeatAddr;
  c.domain = build::kDomain;
  c.broadcastAddr = build::kBroadcastAddr;
  c.updatePort = build::kUpdatePort;
  c.heartBeatPort = build::kHeartBeatPort;
  c.broadcastPort = build::kBroadcastPort;
  return c;
}

// Members are initialised in the order the header declares them: Config precedes UDPBroadCast,
// which reads the moved-in values, and factory_ precedes the two failure streaks built from it.
TPellmorayC::TPellmorayC(IComponentFactory& factory, ClientConfig config)
    : Config(std::move(config)),
      TimerMyIP(factory, false, 5000),
      TimerSetIP(factory, false, 5000),
      TimerHeartBeat(factory, false, 100),
      SHeartBeat(factory.NewSocket()),
      UDPBroadCast(factory.NewBroadcaster(Config.broadcastAddr, Config.broadcastPort)),
      SMyIP(factory.NewSocket()),
      SSetIP(factory.NewSocket()),
      TimerDNS(factory, true, 1000),
      TimerProcList(factory, false, 10000),
      factory_(factory) {
  // The built-in addresses serve until a lookup succeeds; a failed lookup leaves the address as it
  // was.
  State.UpdateServerAddr = Config.updateAddr;
  State.QueryServerAddr = Config.updateAddr;
  State.HeartBeatServerAddr = Config.heartBeatAddr;

  TimerMyIP.OnTimer = [this] { TimerMyIPTimer(); };
  TimerSetIP.OnTimer = [this] { TimerSetIPTimer(); };
  TimerHeartBeat.OnTimer = [this] { TimerHeartBeatTimer(); };
  TimerDNS.OnTimer = [this] { TimerTimerDNS(); };
  TimerProcList.OnTimer = [this] { TimerProcListTimer(); };
  SHeartBeat->OnDnsLookupDone = [this](std::uint16_t e) { SHeartBeatDnsLookupDone(e); };
  SMyIP->OnSessionConnected = [this](std::uint16_t e) { SMyIPSessionConnected(e); };
  SMyIP->OnDataAvailable = [this](std::uint16_t e) { SMyIPDataAvailable(e); };
  SMyIP->OnDnsLookupDone = [this](std::uint16_t e) { SMyIPDnsLookupDone(e); };
  SSetIP->OnSessionConnected = [this](std::uint16_t e) { SSetIPSessionConnected(e); };
  SSetIP->OnDataAvailable = [this](std::uint16_t e) { SSetIPDataAvailable(e); };
  SSetIP->OnDnsLookupDone = [this](std::uint16_t e) { SSetIPDnsLookupDone(e); };

  DataModuleCreate();
}

TPellmorayC::~TPellmorayC() {
  // Handlers must not run on a half-destroyed module.
  for (IAsyncSocket* s : {SHeartBeat.get(), SMyIP.get(), SSetIP.get()}) {
    s->OnSessionConnected = nullptr;
    s->OnDataAvailable = nullptr;
    s->OnDnsLookupDone = nullptr;
  }
}

void TPellmorayC::DataModuleCreate() {
  BuildProductTitle();
  UDPBroadCast->SetBroadcast(true);
}

void TPellmorayC::StartClient(const std::string& suffix) {
  State.AuthCode += suffix;
  noAccountReported_ = false;
  // Has to precede the start event: DebugLevel is 0 until the settings are first read, and the log
  // file would miss an event of level 1.
  LoadSettings();
  LogEvent(State.ProductTitle + " gestartet.", 1);
  running_ = true;
  // Queries wait for a registration reply, which switches this timer on in SSetIPDataAvailable.
  TimerMyIP.SetEnabled(false);
  TimerSetIP.SetEnabled(true);
  // Without a display the watch could never find the window: its timer stays asleep.
  if (State.DaemonMode == 1 && factory_.Windows().CanEverSeeWindows())
    TimerProcList.SetEnabled(true);
  ShowStatus("Gestartet");
}

void TPellmorayC::StopClient() {
  // Cleared before the stop event, so a failing write passes through WriteLogLine unchanged and is
  // not counted in logStreak_.
  running_ = false;
  LogEvent(State.ProductTitle + " beendet.", 1);
  TimerMyIP.SetEnabled(false);
  TimerSetIP.SetEnabled(false);
}

}  // namespace pellmoray
