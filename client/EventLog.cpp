// The leveled event log of the client and the product title its start and stop carry.
#include "client/PellmorayClient.h"
#include "d6tools/EventLogFile.h"
#include "d6tools/Identity.h"
#include "platform/Error.h"

namespace pellmoray {

namespace {

// Some events carry the provider's bytes; a provider answering with megabytes must not fill
// the disk or the network. Real events are far shorter and stay whole.
constexpr std::size_t kLongestEventText = 4096;
constexpr const char* kCutMark = " [gek\xFCrzt]";

std::string Bounded(const std::string& text) {
  if (text.size() <= kLongestEventText) return text;
  return text.substr(0, kLongestEventText) + kCutMark;
}

}  // namespace

void TPellmorayC::LogEvent(const std::string& text, std::uint8_t level) {
  const bool written = level <= State.DebugLevel;
  // The heartbeat (99) is never broadcast: it would flood the network.
  const bool sent = State.Broadcast && level < 99;
  if (!written && !sent) return;
  const std::string bounded = Bounded(text);
  if (written) WriteLogLine(bounded);
  if (sent) UDPBroadCast->Send(bounded);
}

void TPellmorayC::WriteLogLine(const std::string& line) {
  if (!running_) {
    AppendLogLine(Config.logPath, line);
    return;
  }
  try {
    AppendLogLine(Config.logPath, line);
  } catch (const Error& e) {
    TellLogFailure(e.what(), line);
    // The handler still stops at this step, and its error routing need not tell it again.
    throw ReportedError(e.what());
  }
  if (logStreak_.Succeeded())
    factory_.SystemEventLog().ReportServiceWarning("Die Logdatei " + Config.logPath +
                                                   " ist wieder schreibbar.");
}

void TPellmorayC::TellLogFailure(const std::string& error, const std::string& line) {
  const std::uint32_t untold = logStreak_.Untold();
  switch (logStreak_.Failed()) {
    case FailureStreak::Tell::Nothing:
      return;
    case FailureStreak::Tell::Begun:
      factory_.SystemEventLog().ReportHandlerError(
          "Ereignisse k\xF6nnen nicht in die Logdatei " + Config.logPath +
          " geschrieben werden: " + error + ". Nicht geschrieben: " + line);
      break;
    case FailureStreak::Tell::Lasting:
      factory_.SystemEventLog().ReportHandlerError(
          "Ereignisse k\xF6nnen weiterhin nicht in die Logdatei " + Config.logPath +
          " geschrieben werden: " + error + " (" + std::to_string(untold + 1) +
          " seit der letzten Meldung).");
      break;
  }
  ShowStatus("Logdatei nicht schreibbar: " + error);
}

void TPellmorayC::BuildProductTitle() {
  State.ProductName = VersionValue("ProductName");
  State.ProductVersion = VersionValue("ProductVersion");
  State.FileVersion = VersionValue("FileVersion");
  State.ProductTitle = State.ProductName + " " + State.ProductVersion +
                       " (Build:" + State.FileVersion + ";" + PlatformName() + ")";
}

}  // namespace pellmoray
