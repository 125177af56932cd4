// Registration update cycle: TimerSetIP connects SSetIP, the request goes out when the
// attempt ends, and the reply sets the schedule of every cycle.
#include "client/PellmorayClient.h"
#include "d6tools/TextRoutines.h"
#include "protocol/ReplyFields.h"
#include "protocol/UpdateRequest.h"

namespace pellmoray {
namespace {

constexpr std::uint32_t kRetryInterval = 30000;
constexpr std::uint32_t kStatusInterval = 900000;
constexpr std::uint32_t kFailureInterval = 60000;
constexpr std::uint32_t kNewAddressDelay = 5000;
constexpr std::uint32_t kLookupSoon = 1000;
constexpr std::size_t kShortTextLimit = 255;
constexpr const char* kNoAccountText = "Kein Account eingetragen, keine Aktualisierung";

bool InHeartBeatRange(std::int32_t seconds) {
  const auto s = static_cast<std::uint32_t>(seconds);
  return s >= 2 && s <= 59;
}

}  // namespace

void TPellmorayC::TimerSetIPTimer() {
  if (Paused()) {
    LogEvent("SetIP: Windows Client is runnig...", 97);
    return;
  }
  LoadSettings();
  TimerSetIP.SetInterval(kRetryInterval);
  if (State.Account.empty() || State.Passwd.empty()) {
    ReportNoAccount();
    return;
  }
  noAccountReported_ = false;
  CloseLeftover(*SSetIP, "TimerSetIPTimer", State.UpdateErrors);
  if (!StartUpdateConnection(*SSetIP, State.UpdateServerAddr)) {
    LogEvent("Aktualisierung konnte nicht durchgef\xFChrt werden.", 15);
    TimerDNS.SetInterval(kLookupSoon);
    CountError(State.UpdateErrors);
    ShowStatus("Aktualisierung konnte nicht durchgef\xFChrt werden");
  }
}

// An idle daemon must say why it is idle, but once: every 30 s would bury the log. It
// says so again only after an account was set and then removed. The status line is mended
// whenever another event (the desktop client's pause) has taken its place.
void TPellmorayC::ReportNoAccount() {
  // Nothing is due while no account is set, so the status names no next registration.
  if (shownStatus_ != kNoAccountText) ShowStatus(kNoAccountText, 0);
  if (noAccountReported_) return;
  noAccountReported_ = true;
  LogEvent(std::string(kNoAccountText) + ".", 2);
}

UpdateRequestFields TPellmorayC::RequestFields() const {
  UpdateRequestFields f;
  f.AuthCode = State.AuthCode;
  f.Account = State.Account;
  f.Domain = State.Domain;
  f.Passwd = State.Passwd;
  f.Expire = State.Expire;
  f.ExpireIP = State.ExpireIP;
  f.ExpireURL = State.ExpireURL;
  f.MX = State.MX;
  f.MXbak = State.MXbak;
  f.SubList = State.SubList;
  f.Notify = State.Notify;
  f.Notify2 = State.Notify2;
  f.UpdateErrors = State.UpdateErrors;
  f.QueryErrors = State.QueryErrors;
  f.FileVersion = State.FileVersion;
  return f;
}

void TPellmorayC::SSetIPSessionConnected(std::uint16_t error) {
  LoadSettings();
  // The request goes out whatever the outcome; a failed connection just drops it.
  if (error != 0) ShowStatus(ConnectFailureText(error));
  SSetIP->SendStr(BuildWireRequest(RequestFields(), ProgramShiftGenerator()));
}

// A connection of an earlier cycle that still hangs is given up; failing to close it is
// counted and reported to the server with the next request.
void TPellmorayC::CloseLeftover(IAsyncSocket& socket, const char* handler, std::int32_t& errors) {
  if (socket.IsClosed()) return;
  try {
    socket.Close();
  } catch (const std::exception& e) {
    LogEvent("*** ERROR ***", 15);
    LogEvent(std::string(handler) + ": " + e.what(), 15);
    CountError(errors);
  }
}

// Protocol, address, port and connect form one step: any of them failing means this
// cycle cannot reach the server.
bool TPellmorayC::StartUpdateConnection(IAsyncSocket& socket, const std::string& addr) {
  try {
    socket.SetProto("tcp");
    socket.SetAddr(addr);
    socket.SetPort(IntToText(Config.updatePort));
    socket.Connect();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string TPellmorayC::TakeReply(IAsyncSocket& socket, int waiting) {
  std::string buffer(static_cast<std::size_t>(waiting), '\0');
  const int received = socket.Receive(buffer.data(), waiting);
  std::string reply = ReplyText(buffer.data(), received);
  // What arrives after this moment belongs to a connection we no longer want.
  socket.Close();
  return reply;
}

void TPellmorayC::SSetIPDataAvailable(std::uint16_t) {
  const int waiting = SSetIP->RcvdCount();
  if (waiting <= 0) return;
  const std::string reply = TakeReply(*SSetIP, waiting);
  LogEvent(reply.empty() ? reply : reply.substr(0, reply.size() - 1), 90);
  if (!ResponseField("C1", reply).empty())
    HandleCodedAnswer(reply);
  else
    HandleReplyFields(reply);
  TimerMyIP.SetEnabled(true);
}

void TPellmorayC::HandleCodedAnswer(const std::string& reply) {
  if (FieldToInt(ResponseField("C1", reply)) >= 99) return;
  TimerSetIP.SetInterval(kStatusInterval);
  TimerMyIP.SetInterval(kStatusInterval);
  TimerHeartBeat.SetEnabled(false);
  LogEvent(ResponseField("M1", reply), 1);
  ShowStatus("Meldung des Servers: " + ResponseField("M1", reply));
}

void TPellmorayC::HandleReplyFields(const std::string& reply) {
  State.HeartBeatToken = ResponseField("HB", reply).substr(0, kShortTextLimit);
  State.HeartBeatSeconds = FieldToInt(ResponseField("HI", reply));
  if (InHeartBeatRange(State.HeartBeatSeconds))
    TimerHeartBeat.SetInterval(static_cast<std::uint32_t>(State.HeartBeatSeconds) * 1000u);
  State.ServerDT = ResponseField("DT", reply).substr(0, kShortTextLimit);
  if (State.ServerDT.size() == 2) LogEvent("DT: " + State.ServerDT, 98);
  // The server names minutes; the product wraps in 32 bits like the interval it feeds.
  State.UpdateInterval = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(FieldToInt(ResponseField("SI", reply))) * 60000u);
  State.QueryInterval = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(FieldToInt(ResponseField("MI", reply))) * 60000u);
  if (reply.size() <= 10) {
    ShowStatus("Unvollst\xE4ndige Antwort des Aktualisierungsservers");
    return;
  }
  if (reply.find("IP:") != std::string::npos)
    HandleUpdateSuccess(reply);
  else
    HandleUpdateFailure();
  ArmHeartBeat();
}

void TPellmorayC::HandleUpdateSuccess(const std::string& reply) {
  LogEvent("Aktualisierung abgeschlossen.", 15);
  State.UpdateErrors = 0;
  TimerSetIP.SetEnabled(false);
  TimerSetIP.SetInterval(static_cast<std::uint32_t>(State.UpdateInterval));
  TimerSetIP.SetEnabled(true);
  State.CurrentIP = ResponseField("IP", reply);
  if (State.CurrentIP != State.KnownIP) {
    LogEvent("Neue IP Adresse: " + State.CurrentIP, 2);
    // The first address after the start is only learned; a change is registered again.
    if (!State.KnownIP.empty()) TimerSetIP.SetInterval(kNewAddressDelay);
    State.KnownIP = State.CurrentIP;
  }
  TimerMyIP.SetInterval(static_cast<std::uint32_t>(State.QueryInterval));
  ShowStatus("Aktualisierung abgeschlossen");
}

void TPellmorayC::HandleUpdateFailure() {
  CountError(State.UpdateErrors);
  LogEvent("Aktualisierung FEHLERHAFT!", 15);
  TimerDNS.SetInterval(kLookupSoon);
  TimerSetIP.SetInterval(kFailureInterval);
  ShowStatus("Aktualisierung FEHLERHAFT");
}

void TPellmorayC::ArmHeartBeat() {
  if (State.HeartBeat != 1) {
    TimerHeartBeat.SetEnabled(false);
  } else if (State.HeartBeatToken.size() != 20) {
    TimerHeartBeat.SetEnabled(false);
    LogEvent("HeartBeat ist nicht verf\xFCgbar!", 2);
  } else if (!InHeartBeatRange(State.HeartBeatSeconds)) {
    // A beat granted by an earlier reply must not go on once the server withdraws it.
    TimerHeartBeat.SetEnabled(false);
    LogEvent("HeartBeat ist nicht aktiv!", 2);
  } else {
    TimerHeartBeat.SetEnabled(true);
    LogEvent("HeartBeat ist aktiv!", 2);
  }
}

}  // namespace pellmoray
