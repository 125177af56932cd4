// The one-line state for the service manager: what happened last, the address, and when the
// next registration is due.
#include "client/PellmorayClient.h"
#include "d6tools/TextRoutines.h"

namespace pellmoray {

std::string ConnectFailureText(std::uint16_t error) {
  return "Keine Verbindung zum Aktualisierungsserver (Fehler " + IntToText(error) + ")";
}

void TPellmorayC::ShowStatus(const std::string& event, std::optional<std::uint32_t> next) {
  shownStatus_ = event;
  std::string text = event;
  if (!State.KnownIP.empty()) text += ", IP " + State.KnownIP;
  if (next && !TimerSetIP.Enabled()) next = 0;
  factory_.StatusDisplay().ShowStatus(text, next);
}

}  // namespace pellmoray
