// pellmoray.ini: the account, its options and the log switches, read at every cycle.

#include "client/PellmorayClient.h"
#include "d6tools/TextRoutines.h"
#include "platform/Error.h"
#include "platform/IniFile.h"

namespace pellmoray {
namespace {

// A number that does not convert falls back to the default; reading never fails.
std::int32_t ReadInteger(const IniFile& ini, const char* section, const char* key,
                         std::int32_t def) {
  std::int32_t value = 0;
  return TryTextToInt(ini.ReadString(section, key, ""), value) ? value : def;
}

bool ReadBool(const IniFile& ini, const char* section, const char* key) {
  return ReadInteger(ini, section, key, 0) != 0;
}

std::string ReadSubList(const IniFile& ini) {
  std::string list;
  for (const char* fixed : {"www", "ftp", "mail", "pop", "mx"}) {
    if (ReadBool(ini, "DOMAIN", fixed)) list += std::string(fixed) + ",";
  }
  for (std::uint32_t n = 1; n <= 15; ++n) {
    const std::string selector = "custom" + IntToText(n);
    if (ReadBool(ini, "DOMAIN", selector.c_str()))
      list += ini.ReadString("DOMAIN", selector + "sub", "") + ",";
  }
  return list;
}

bool IsClientCode(const std::string& code) {
  if (code.size() != 9) return false;
  for (std::size_t i = 0; i < 9; ++i) {
    const unsigned char c = static_cast<unsigned char>(code[i]);
    if (i < 6 ? (c < 'A' || c > 'Z') : (c < '0' || c > '9')) return false;
  }
  return true;
}

}  // namespace

std::string SettingsFileProblem(const std::string& path, SettingsFileState state) {
  const std::string file = "Die Einstellungsdatei " + path;
  switch (state) {
    case SettingsFileState::Readable:
      return {};
    case SettingsFileState::Missing:
      return file + " fehlt";
    case SettingsFileState::NotARegularFile:
      return file + " ist keine gew\xF6hnliche Datei und wird nicht gelesen";
    case SettingsFileState::Unreadable:
      return file +
             " ist f\xFCr diesen Benutzer nicht lesbar (mit den Rechten des Dienstes pr\xFC"
             "fen)";
  }
  return {};
}

// A settings file that goes missing or unreadable while the daemon runs leaves it without an
// account, which the log alone would not explain.
void TPellmorayC::CheckSettingsFile(SettingsFileState state) {
  const std::string problem = SettingsFileProblem(Config.settingsPath, state);
  if (problem.empty()) {
    if (settingsStreak_.Succeeded())
      factory_.SystemEventLog().ReportServiceWarning("Die Einstellungsdatei " +
                                                     Config.settingsPath + " ist wieder lesbar.");
    return;
  }
  switch (settingsStreak_.Failed()) {
    case FailureStreak::Tell::Nothing:
      return;
    case FailureStreak::Tell::Begun:
    case FailureStreak::Tell::Lasting:
      factory_.SystemEventLog().ReportHandlerError(problem +
                                                   "; ohne sie wird nichts aktualisiert.");
      break;
  }
  ShowStatus(problem);
}

void TPellmorayC::LoadSettings() {
  // The open that reads the file also tells why it gave nothing: a second look could find
  // another file than the one read.
  const IniFile ini(Config.settingsPath);
  if (running_) CheckSettingsFile(ini.State());
  Settings& s = State;
  // 8-bit fields keep the low byte of what was read.
  s.DebugLevel = static_cast<std::uint8_t>(ReadInteger(ini, "DEBUG", "Debug", 15));
  s.Broadcast = ReadBool(ini, "OPTIONS", "Broadcast");
  s.Account = ini.ReadString("ACCOUNT", "Account", "");
  s.Domain = ini.ReadString("ACCOUNT", "Domain", Config.domain);
  s.Passwd = ini.ReadString("ACCOUNT", "Passwd", "");
  s.ExpireIP = ini.ReadString("ACCOUNT", "ExpireIP", "");
  s.ExpireURL = ini.ReadString("ACCOUNT", "ExpireURL", "");
  s.Notify = static_cast<std::uint8_t>(ReadInteger(ini, "ACCOUNT", "Notify", 1));
  s.Notify2 = ini.ReadString("ACCOUNT", "Notify2", "");
  s.Expire = ReadInteger(ini, "ACCOUNT", "Expire", 10);
  s.HeartBeat = static_cast<std::uint8_t>(ReadInteger(ini, "ACCOUNT", "HeartBeat", 0));
  s.MX = ini.ReadString("ACCOUNT", "MX", "");
  s.MXbak = ini.ReadString("ACCOUNT", "MXbak", "");
  s.SubList = ReadSubList(ini);
}

void TPellmorayC::LoadClientCode() {
  const std::string code = IniFile(Config.settingsPath).ReadString("CLIENT", "AuthCode", "");
  if (!IsClientCode(code))
    throw InstallationError("Der Client-Code [CLIENT] AuthCode in " + Config.settingsPath +
                            " fehlt oder ist ung\xFC"
                            "ltig "
                            "(erwartet: sechs Gro\xDF"
                            "buchstaben und drei Ziffern, z.B. ABCDEF123).");
  State.AuthCode = code;
}

}  // namespace pellmoray
