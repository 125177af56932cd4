/*
 * Prints what the service would do with its settings, and answers the help, version and
 * unknown-switch cases, without sending anything. A check works on the caller's client: the
 * settings file is tested first, then the client code and the settings are loaded into its State,
 * and only then is the report built from State and Config. Findings go to standard output,
 * warnings and failures to standard error. Texts are built in the program's own code page and
 * converted once, just before they are written.
 */
#include "service/Check.h"

#include <exception>
#include <string>
#include <vector>

#include "client/PellmorayClient.h"
#include "d6tools/EventLogFile.h"
#include "d6tools/TextRoutines.h"
#include "platform/IniFile.h"
#include "platform/LogFile.h"
#include "platform/ServiceHost.h"
#include "platform/System.h"

namespace pellmoray {
namespace {

// Converts the whole text, so callers pass it unconverted; text that is already in the terminal's
// form must bypass this function.
void Print(void (*write)(const std::string&), const std::string& text) {
  write(TerminalText(text));
}

// Values line up at column 14: "  MX" is padded from 4 to 14 characters. A label that already
// fills the column still gets one blank, so 12 characters make a line of 15 before the value.
std::string Line(const char* label, const std::string& value) {
  std::string line = "  ";
  line += label;
  line.resize(line.size() < 14 ? 14 : line.size() + 1, ' ');
  return line + value + "\n";
}

// The outer parentheses keep the port on both branches; without them an empty host, as in the
// broadcast row, would show its address alone.
std::string Server(const std::string& host, const std::string& addr, std::uint16_t port) {
  return (host.empty() ? addr : host + " (" + addr + ")") + ", Port " + IntToText(port);
}

// The request as it would go out, or why none goes out at all.
std::string AccountText(const TPellmorayC& client) {
  const ClientState& s = client.State;
  // Uses the plain form, not BuildWireRequest: it stays readable and draws no shift from a
  // generator.
  if (!s.Account.empty() && !s.Passwd.empty())
    return "Aktualisierungsanfrage (vor der Verschl\xFCsselung):\n  " +
           BuildPlainRequest(client.RequestFields()) + "\n";
  // At least one of the two is empty here, so the last branch means that Passwd alone is.
  const std::string empty = s.Account.empty() && s.Passwd.empty() ? "Account und Passwd sind"
                            : s.Account.empty()                   ? "Account ist"
                                                                  : "Passwd ist";
  return "Kein Account eingetragen ([ACCOUNT] " + empty +
         " leer):\n  der Dienst meldet nichts an und sendet keine Aktualisierungsanfrage.\n";
}

std::string SettingsText(const TPellmorayC& client) {
  const ClientState& s = client.State;
  // The password itself is never shown; the request carries only its digest.
  const std::string passwd = s.Passwd.empty() ? "(leer)" : "MD5 " + Md5Hex(s.Passwd);
  const std::string account = s.Account.empty() ? "(leer)" : s.Account;
  // The same cast as in BuildPlainRequest, so a negative value shows the digits the request
  // carries: -1 reads 4294967295.
  const std::string expire = IntToText(static_cast<std::uint32_t>(s.Expire));
  const std::string notify = IntToText(s.Notify);
  const std::string heartBeat = IntToText(s.HeartBeat);
  const std::string debug = IntToText(s.DebugLevel);
  const std::string broadcast = s.Broadcast ? "1" : "0";
  const struct {
    const char* label;
    // A reference, not a copy: the strings named above must live until the loop over the rows is
    // done.
    const std::string& value;
  } rows[] = {{"AuthCode", s.AuthCode},   {"Account", account}, {"Domain", s.Domain},
              {"Passwd", passwd},         {"Expire", expire},   {"ExpireIP", s.ExpireIP},
              {"ExpireURL", s.ExpireURL}, {"MX", s.MX},         {"MXbak", s.MXbak},
              {"sub", s.SubList},         {"Notify", notify},   {"Notify2", s.Notify2},
              {"HeartBeat", heartBeat},   {"Debug", debug},     {"Broadcast", broadcast}};
  std::string text = "Einstellungen aus " + client.Config.settingsPath + ":\n";
  for (const auto& row : rows) text += Line(row.label, row.value);
  text += AccountText(client);
  const ClientConfig& c = client.Config;
  text += "Server dieses Programms:\n";
  text += Line("Update", Server(c.updateHost, c.updateAddr, c.updatePort));
  text += Line("HeartBeat", Server(c.heartBeatHost, c.heartBeatAddr, c.heartBeatPort));
  text += Line("Broadcast", Server("", c.broadcastAddr, c.broadcastPort));
  return text;
}

// Split after \xFC because a hex escape takes in every hex digit that follows, and the f of the
// next part is one.
constexpr const char* kCheckFailed =
    "Pr\xFC"
    "fung fehlgeschlagen: ";

// CHECK starts nothing, so its error says what was checked; the exit status is the one a
// start would end with.
int CheckFailure(const std::string& message) {
  Print(WriteStandardError, kCheckFailed + message + "\n");
  return kConfigurationExitCode;
}

}  // namespace

int RunCheck(TPellmorayC& client) {
  const std::string& settingsPath = client.Config.settingsPath;
  // An empty text means no problem; otherwise the check ends before anything is loaded.
  if (const std::string problem = SettingsFileProblem(settingsPath, IniFile(settingsPath).State());
      !problem.empty())
    return CheckFailure(problem +
                        "; ohne ihren Client-Code ([CLIENT] AuthCode) startet der Dienst nicht.");
  try {
    // Only this call is guarded; an exception from LoadSettings would pass on to the caller.
    client.LoadClientCode();
  } catch (const std::exception& e) {
    return CheckFailure(e.what());
  }
  // What the service start adds, so that the request reads as it would be sent.
  client.State.AuthCode += "D";
  client.LoadSettings();
  Print(WriteStandardOutput, client.State.ProductTitle + "\n" + SettingsText(client));
  // An exposed settings file only warns; the exit status stays as it is.
  if (const std::string warning = SettingsExposureWarning(client.Config.settingsPath);
      !warning.empty())
    Print(WriteStandardError, warning + "\n");
  const int logError = CheckAppendable(client.Config.logPath);
  Print(WriteStandardOutput, "Logdatei " + client.Config.logPath +
                                 (logError == 0 ? ": schreibbar\n" : ": nicht schreibbar\n"));
  // The settings and the log's state are already printed by now; this adds the reason and turns
  // the result into a failure.
  if (logError != 0)
    return CheckFailure("Logdatei " + client.Config.logPath + ": " + FileErrorText(logError));
  return 0;
}

// Needs no client, so it works without any settings. The std::string around the first literal
// makes + join text, as two bare literals cannot be added.
int RunHelp() {
  Print(WriteStandardOutput,
        std::string("PellmorayD: h\xE4lt die IP-Adresse eines Accounts beim Anbieter aktuell.\n"
                    "  (ohne Schalter)  als Dienst laufen; der Dienstmanager startet das "
                    "Programm so\n"
                    "  -install         den Dienst einrichten (er startet damit noch nicht)\n"
                    "  -uninstall       den Dienst entfernen (") +
            kUninstallNote +
            ")\n"
            "  -silent          mit -install oder -uninstall: keine Meldung bei Erfolg\n"
            "  -check           Einstellungen, Anfrage und Logdatei pr\xFC"
            "fen, ohne etwas zu senden\n"
            "  -version         Produktname und Version zeigen\n"
            "  -help            diese Liste zeigen\n"
            "Schalter beginnen mit -, -- oder /; Gro\xDF- und Kleinschreibung z\xE4hlt nicht.\n"
            "Andere Argumente werden mit einer Warnung \xFC"
            "bergangen.\n");
  return 0;
}

int RunVersion(const TPellmorayC& client) {
  Print(WriteStandardOutput, client.State.ProductTitle + "\n");
  return 0;
}

// Only warns, one line for each argument in the order given; the caller decides how to go on.
void WarnUnknownSwitches(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    // The argument reaches the terminal as the terminal gave it; only our text is converted.
    const std::string line =
        TerminalText("unbekannter Schalter ") + argument + TerminalText(", ignoriert") + "\n";
    WriteStandardError(line);
  }
}

}  // namespace pellmoray
