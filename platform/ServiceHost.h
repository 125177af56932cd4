#pragma once
// Runs the daemon as a service of the system's service manager.
#include <string>

namespace pellmoray {

/// What the service does when the manager starts and stops it. Both run on the event loop
/// thread while no client handler runs; an Error escaping them is reported by the host.
class IServiceHandlers {
 public:
  virtual ~IServiceHandlers() = default;
  virtual void ServiceStart() = 0;
  virtual void ServiceStop() = 0;
};

inline constexpr const char* kServiceName = "PellmorayDaemon";
/// Exit status of a start that failed on the installation's own settings (client code, log
/// file): a restart cannot mend it, so the service manager is told not to try (EX_CONFIG).
inline constexpr int kConfigurationExitCode = 78;
inline constexpr const char* kServiceDisplayName = "Pellmoray Daemon";

/// The warning for a settings file that others than its owner may read or change (on
/// Windows: that ordinary users may read), although it holds the account's password; empty
/// when there is nothing to warn about or the file's rights cannot be read.
std::string SettingsExposureWarning(const std::string& settingsPath);

/// What removing the service does to a running one, for the list of switches.
extern const char* const kUninstallNote;

/// Registers the service with the manager; returns the process exit code.
int InstallService(bool silent);
/// Removes the service registration; returns the process exit code.
int UninstallService(bool silent);

}  // namespace pellmoray

namespace pellmoray {

class AsioPlatform;

/// Runs the service in the foreground on the loop until the manager stops it: ServiceStart,
/// readiness reported, ServiceStop on SIGTERM or SIGINT. Returns the process exit code.
int RunService(AsioPlatform& platform, IServiceHandlers& handlers);

}  // namespace pellmoray
