#include "platform/win32/ServiceRecovery.h"

#include <windows.h>
#include <winsvc.h>

namespace pellmoray {

namespace {

// A day without failure starts the count afresh. A start that fails on the installation's
// own settings reports stopped with its exit code, which the manager does not take for a
// failure as long as failure actions are kept for crashes only: that is the default of a
// new service, so it is not set here.
constexpr DWORD kRestartDelayMs = 10000;
constexpr DWORD kFailureCountResetSeconds = 24 * 60 * 60;

}  // namespace

unsigned long SetServiceRecovery(SC_HANDLE service) {
  SC_ACTION restart{SC_ACTION_RESTART, kRestartDelayMs};
  SERVICE_FAILURE_ACTIONSA actions{};
  actions.dwResetPeriod = kFailureCountResetSeconds;
  actions.cActions = 1;
  actions.lpsaActions = &restart;
  return ChangeServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, &actions) ? 0
                                                                                  : GetLastError();
}

}  // namespace pellmoray
