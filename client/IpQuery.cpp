// IP query cycle: between registrations TimerMyIP asks the update server for the public
// address; a new one makes the registration run five seconds later.
#include "client/PellmorayClient.h"
#include "protocol/QueryFormats.h"

namespace pellmoray {
namespace {

// Makes one address query per tick of TimerMyIP: the tick connects SMyIP, the end of that attempt
// sends the request, and the arriving data is parsed after its socket is closed. The timer itself
// is switched on by a registration reply. State.KnownIP is shared with the registration cycle,
// which compares and replaces it too.
constexpr std::uint32_t kRetryInterval = 30000;
constexpr std::uint32_t kNewAddressDelay = 5000;

}  // namespace

void TPellmorayC::TimerMyIPTimer() {
  if (Paused()) {
    LogEvent("MyIP: Windows Client is runnig...", 97);
    return;
  }
  LoadSettings();
  // Set before the attempt, so a connection that never answers or an unusable reply is retried
  // after 30 s; a reply with an unchanged address restores the server's interval.
  TimerMyIP.SetInterval(kRetryInterval);
  CloseLeftover(*SMyIP, "TimerMyIPTimer", State.QueryErrors);
  if (!StartUpdateConnection(*SMyIP, State.QueryServerAddr)) {
    LogEvent("Die aktuelle IP konnte nicht ermittelt werden.", 15);
    CountError(State.QueryErrors);
    ShowStatus("Die aktuelle IP konnte nicht ermittelt werden", std::nullopt);
  }
}

void TPellmorayC::SMyIPSessionConnected(std::uint16_t error) {
  if (error != 0) ShowStatus(ConnectFailureText(error), std::nullopt);
  SMyIP->SendStr(BuildQueryRequest(State.AuthCode));
}

void TPellmorayC::SMyIPDataAvailable(std::uint16_t) {
  const int waiting = SMyIP->RcvdCount();
  if (waiting <= 0) return;
  const std::optional<std::string> address = AcceptQueryReply(TakeReply(*SMyIP, waiting));
  if (!address) {
    ShowStatus("Unbrauchbare Antwort auf die IP-Abfrage", std::nullopt);
    return;
  }
  State.QueryErrors = 0;
  State.CurrentIP = *address;
  LogEvent("IP Adresse ermittelt.", 15);
  if (State.CurrentIP != State.KnownIP) {
    // Stored already here, so the registration that follows finds the same address in KnownIP and
    // does not schedule another one five seconds later.
    State.KnownIP = State.CurrentIP;
    LogEvent("Neue IP Adresse: " + State.CurrentIP, 2);
    TimerSetIP.SetInterval(kNewAddressDelay);
    ShowStatus("Neue IP Adresse ermittelt");
  } else {
    TimerMyIP.SetEnabled(false);
    TimerMyIP.SetInterval(static_cast<std::uint32_t>(State.QueryInterval));
    TimerMyIP.SetEnabled(true);
    ShowStatus("IP Adresse ermittelt", std::nullopt);
  }
}

}  // namespace pellmoray
