#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/ClientState.h"
#include "client/FailureStreak.h"
#include "platform/Components.h"
#include "platform/IniFile.h"
#include "platform/Timer.h"
#include "protocol/UpdateRequest.h"

namespace pellmoray {

/// The title the provider's desktop client shows; while a window with it is open, the
/// service steps aside.
inline constexpr const char* kDesktopClientTitle = "Pellmoray-Quillet";

/// Adds one to an error counter; after 2^31 failures it wraps like the number on the wire.
inline void CountError(std::int32_t& counter) {
  counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + 1u);
}

/// The status text of a connection to the update server that the system refused.
std::string ConnectFailureText(std::uint16_t error);

/// Fixed values the client is built with: where its files lie and where its servers are.
struct ClientConfig {
  std::string settingsPath;  // pellmoray.ini beside the executable
  std::string logPath;       // <exe base name>.log beside the executable
  std::string updateHost;
  std::string updateAddr;
  std::string heartBeatHost;
  std::string heartBeatAddr;
  std::string domain;  // default of [ACCOUNT] Domain
  std::string broadcastAddr;
  std::uint16_t updatePort = 0;
  std::uint16_t heartBeatPort = 0;
  std::uint16_t broadcastPort = 0;
};

/// The configuration of this build for the running executable.
ClientConfig DefaultClientConfig();

/// Why the settings file at path gave the reader nothing, by what the reader found there
/// (missing, not a regular file, unreadable), naming the path; empty when it was readable.
std::string SettingsFileProblem(const std::string& path, SettingsFileState state);

/// The update client: five timers, three sockets and the log broadcaster, with their
/// handlers and the shared ClientState. Made on the loop thread; all its handlers run there.
class TPellmorayC {
 public:
  TPellmorayC(IComponentFactory& factory, ClientConfig config);
  TPellmorayC(const TPellmorayC&) = delete;
  TPellmorayC& operator=(const TPellmorayC&) = delete;
  ~TPellmorayC();

  ClientState State;
  const ClientConfig Config;

  // Components, in the order they are made.
  Timer TimerMyIP;
  Timer TimerSetIP;
  Timer TimerHeartBeat;
  std::unique_ptr<IAsyncSocket> SHeartBeat;
  std::unique_ptr<IUdpBroadcaster> UDPBroadCast;
  std::unique_ptr<IAsyncSocket> SMyIP;
  std::unique_ptr<IAsyncSocket> SSetIP;
  Timer TimerDNS;
  Timer TimerProcList;

  /// Reads [CLIENT] AuthCode from the settings file into State.AuthCode. Throws Error
  /// when it is missing or not six capital letters followed by three digits.
  void LoadClientCode();
  /// Starts the update client: suffix to AuthCode, settings, start event, timers.
  void StartClient(const std::string& suffix);
  /// Stops the update cycles: stop event, registration and query timers off.
  void StopClient();
  /// Writes one event to the log file and, when enabled, as a broadcast datagram.
  void LogEvent(const std::string& text, std::uint8_t level);
  /// Reads pellmoray.ini into the Settings part of State.
  void LoadSettings();
  /// Fills the identity texts and the product title, once at creation.
  void BuildProductTitle();

  // Handlers, named after the component and the event they answer.
  void DataModuleCreate();
  void TimerSetIPTimer();
  void SSetIPSessionConnected(std::uint16_t error);
  void SSetIPDataAvailable(std::uint16_t error);
  void TimerMyIPTimer();
  void SMyIPSessionConnected(std::uint16_t error);
  void SMyIPDataAvailable(std::uint16_t error);
  void TimerHeartBeatTimer();
  void TimerTimerDNS();
  void SHeartBeatDnsLookupDone(std::uint16_t error);
  void SSetIPDnsLookupDone(std::uint16_t error);
  void SMyIPDnsLookupDone(std::uint16_t error);
  void TimerProcListTimer();
  /// What an update request sent now would carry, from the settings and the state.
  UpdateRequestFields RequestFields() const;
  /// True while the desktop client runs and the service steps aside.
  bool Paused() const { return State.DaemonMode == 1 && State.DesktopClientRunning; }

 private:
  // Steps of the reply handling.
  bool StartUpdateConnection(IAsyncSocket& socket, const std::string& addr);
  std::string TakeReply(IAsyncSocket& socket, int waiting);
  void HandleCodedAnswer(const std::string& reply);
  void HandleReplyFields(const std::string& reply);
  void HandleUpdateSuccess(const std::string& reply);
  void HandleUpdateFailure();
  void ArmHeartBeat();
  void ReportNoAccount();
  void WriteLogLine(const std::string& line);
  void TellLogFailure(const std::string& error, const std::string& line);
  void CheckSettingsFile(SettingsFileState state);
  void CloseLeftover(IAsyncSocket& socket, const char* handler, std::int32_t& errors);
  void HandleLookupDone(IAsyncSocket& socket, std::uint16_t error, std::string& address,
                        const char* tag);

  void StartLookup(IAsyncSocket& socket, const std::string& host);
  /// Tells the service manager what happened last, with the known address; next: the
  /// registration timer's interval, or nothing when this event leaves it running.
  void ShowStatus(const std::string& event, std::optional<std::uint32_t> next);
  void ShowStatus(const std::string& event) { ShowStatus(event, TimerSetIP.Interval()); }
  void KeepRefreshAlive();

  IComponentFactory& factory_;
  int lookupsOutstanding_ = 0;      // lookups of the current refresh not yet completed
  bool noAccountReported_ = false;  // the registration found no account and said so
  std::string shownStatus_;         // the event of the status line shown last
  // Between the start event and the stop event; those two fail the start or stop instead.
  bool running_ = false;
  FailureStreak logStreak_{factory_};       // events the log file could not take
  FailureStreak settingsStreak_{factory_};  // cycles that found no readable settings file
};

}  // namespace pellmoray
