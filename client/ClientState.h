#pragma once
#include <cstdint>
#include <string>

namespace pellmoray {

/// The part of the client state read from pellmoray.ini; every LoadSettings replaces it all.
struct Settings {
  std::uint8_t DebugLevel = 0;
  bool Broadcast = false;
  std::string Account;
  std::string Domain;
  std::string Passwd;
  std::string ExpireIP;
  std::string ExpireURL;
  std::uint8_t Notify = 0;
  std::string Notify2;
  std::int32_t Expire = 0;
  std::uint8_t HeartBeat = 0;
  std::string MX;
  std::string MXbak;
  std::string SubList;
};

/// The shared variables of the update client. Handlers run one at a time on the loop
/// thread, so nothing here needs a lock.
struct ClientState : Settings {
  std::string UpdateServerAddr;
  std::string QueryServerAddr;
  std::string HeartBeatServerAddr;
  std::string AuthCode;
  std::uint8_t DaemonMode = 0;
  bool DesktopClientRunning = false;
  std::int32_t UpdateErrors = 0;
  std::int32_t QueryErrors = 0;
  std::string HeartBeatToken;  // at most 255 bytes
  std::int32_t HeartBeatSeconds = 0;
  std::string ServerDT;  // at most 255 bytes
  std::string KnownIP;
  std::string CurrentIP;
  std::int32_t QueryInterval = 0;
  std::int32_t UpdateInterval = 0;
  std::string ProductName;
  std::string ProductVersion;
  std::string FileVersion;
  std::string ProductTitle;
};

}  // namespace pellmoray
