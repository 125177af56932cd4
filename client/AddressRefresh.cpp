// Server address refresh: the servers' host names are looked up again every twelve hours,
// every minute while lookups fail, and soon after the update server could not be reached.
#include "client/PellmorayClient.h"

namespace pellmoray {
namespace {

constexpr std::uint32_t kAfterSuccess = 43200000;
constexpr std::uint32_t kAfterFailure = 60000;

}  // namespace

void TPellmorayC::TimerTimerDNS() {
  TimerDNS.SetEnabled(false);
  lookupsOutstanding_ = 0;
  try {
    StartLookup(*SHeartBeat, Config.heartBeatHost);
    StartLookup(*SSetIP, Config.updateHost);
    StartLookup(*SMyIP, Config.updateHost);
  } catch (...) {
    KeepRefreshAlive();
    throw;
  }
}

void TPellmorayC::StartLookup(IAsyncSocket& socket, const std::string& host) {
  socket.DnsLookup(host);
  ++lookupsOutstanding_;
}

// Only completions switch the refresh on again; when none is left to do so, the refresh
// must not stop for good.
void TPellmorayC::KeepRefreshAlive() {
  if (TimerDNS.Enabled() || lookupsOutstanding_ > 0) return;
  TimerDNS.SetInterval(kAfterFailure);
  TimerDNS.SetEnabled(true);
}

void TPellmorayC::SHeartBeatDnsLookupDone(std::uint16_t error) {
  HandleLookupDone(*SHeartBeat, error, State.HeartBeatServerAddr, "HeartBeat");
}

void TPellmorayC::SSetIPDnsLookupDone(std::uint16_t error) {
  HandleLookupDone(*SSetIP, error, State.UpdateServerAddr, "SetIP");
}

void TPellmorayC::SMyIPDnsLookupDone(std::uint16_t error) {
  HandleLookupDone(*SMyIP, error, State.QueryServerAddr, "MyIP");
}

void TPellmorayC::HandleLookupDone(IAsyncSocket& socket, std::uint16_t error, std::string& address,
                                   const char* tag) {
  if (lookupsOutstanding_ > 0) --lookupsOutstanding_;
  try {
    // An answer without any address cannot replace the one we have.
    if (error != 0 || socket.DnsResult().empty()) {
      LogEvent(std::string("DNS Lookup fail (") + tag + ")!", 7);
      TimerDNS.SetInterval(kAfterFailure);
    } else {
      address = socket.DnsResult().front();
      LogEvent(std::string("DNS Lookup success (") + tag + ")! [" + address + "]", 12);
      TimerDNS.SetInterval(kAfterSuccess);
    }
    TimerDNS.SetEnabled(true);
  } catch (...) {
    KeepRefreshAlive();
    throw;
  }
}

}  // namespace pellmoray
