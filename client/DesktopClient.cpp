// Desktop client detection: while the provider's desktop client shows its window, the
// service steps aside.
#include "client/PellmorayClient.h"
#include "d6tools/Identity.h"

namespace pellmoray {
namespace {

constexpr std::uint32_t kPausedRegistrationTick = 5000;

}  // namespace

void TPellmorayC::TimerProcListTimer() {
  const bool wasRunning = State.DesktopClientRunning;
  if (State.DaemonMode == 1 && FindWindowByTitle(factory_.Windows(), kDesktopClientTitle) != 0) {
    State.DesktopClientRunning = true;
    // Registration resumes within five seconds once the window has gone.
    TimerSetIP.SetInterval(kPausedRegistrationTick);
  } else {
    State.DesktopClientRunning = false;
  }
  if (State.DesktopClientRunning && !wasRunning)
    ShowStatus("Pellmoray-Quillet l\xE4uft; der Dienst setzt aus", 0);
  if (!State.DesktopClientRunning && wasRunning)
    ShowStatus("Pellmoray-Quillet beendet; der Dienst arbeitet weiter");
}

}  // namespace pellmoray
