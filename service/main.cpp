// Program entry of PellmorayD: the service object first, the client module second, then
// install, remove or run the service.
#include <exception>
#include <optional>

#include "client/PellmorayClient.h"
#include "d6tools/Identity.h"
#include "platform/Host.h"
#include "platform/ServiceHost.h"
#include "platform/System.h"
#include "platform/asio/AsioPlatform.h"
#include "service/Check.h"
#include "service/PellmorayDMain.h"
#include "service/StartWarnings.h"
#include "service/Switches.h"

namespace pellmoray {
namespace {

int RunProgram(const Switches& switches, ISystemEventLog& eventLog) {
  WarnUnknownSwitches(switches.unknown);
  const std::unique_ptr<IWindowList> windows = NewWindowList();
  const std::unique_ptr<IStatusDisplay> status = NewStatusDisplay();
  AsioPlatform platform(eventLog, *windows, status.get());
  TPellmorayDaemon PellmorayDaemon;
  // Making the client arms its address refresh, whatever the command line asks for.
  TPellmorayC PellmorayC(platform, DefaultClientConfig());
  PellmorayDaemon.Attach(PellmorayC);
  if (switches.action == ServiceAction::Check || switches.action == ServiceAction::Help ||
      switches.action == ServiceAction::Version)
    ConnectStandardOutput();
  switch (switches.action) {
    case ServiceAction::Install:
      return InstallService(switches.silent);
    case ServiceAction::Uninstall:
      return UninstallService(switches.silent);
    case ServiceAction::Check:
      return RunCheck(PellmorayC);
    case ServiceAction::Help:
      return RunHelp();
    case ServiceAction::Version:
      return RunVersion(PellmorayC);
    case ServiceAction::Run:
      break;
  }
  // Once per start: the file holds the password.
  if (const std::string warning = SettingsExposureWarning(PellmorayC.Config.settingsPath);
      !warning.empty())
    eventLog.ReportServiceWarning(warning);
  if (const std::string warning = SettingsCutWarning(PellmorayC.Config.settingsPath);
      !warning.empty())
    eventLog.ReportServiceWarning(warning);
  return RunService(platform, PellmorayDaemon);
}

}  // namespace
}  // namespace pellmoray

int main(int argc, char** argv) {
  // A helper in a user's session only searches that session's desktop for the service.
  if (const std::optional<int> helped =
          pellmoray::RunAsSessionHelper(argc, argv, [](pellmoray::IWindowList& windows) {
            return pellmoray::FindWindowByTitle(windows, pellmoray::kDesktopClientTitle);
          }))
    return *helped;
  const std::unique_ptr<pellmoray::ISystemEventLog> eventLog = pellmoray::NewSystemEventLog();
  try {
    return pellmoray::RunProgram(pellmoray::ParseSwitches(argc, argv), *eventLog);
  } catch (const std::exception& e) {
    // Only the making of the components can get here; the service host reports its own.
    eventLog->ReportHandlerError(e.what());
    return 1;
  }
}
