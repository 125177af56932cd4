#pragma once
// What the service manager does when the service ends without reporting stopped. Shared by
// the INSTALL switch and the Windows installer's custom actions.
#include <windows.h>
#include <winsvc.h>

namespace pellmoray {

/// Restart after 10 s, each time, for a service that crashed or was killed; a start that
/// failed on the installation's own settings stays stopped, since a new service's actions
/// are for crashes only. The handle needs SERVICE_CHANGE_CONFIG. Returns 0 or the system's
/// error code.
unsigned long SetServiceRecovery(SC_HANDLE service);

}  // namespace pellmoray
