// The leveled event log of the client and the product title its start and stop carry.
#include "client/PellmorayClient.h"
#include "d6tools/EventLogFile.h"
#include "d6tools/Identity.h"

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
  if (written) AppendLogLine(Config.logPath, bounded);
  if (sent) UDPBroadCast->Send(bounded);
}

void TPellmorayC::BuildProductTitle() {
  State.ProductName = VersionValue("ProductName");
  State.ProductVersion = VersionValue("ProductVersion");
  State.FileVersion = VersionValue("FileVersion");
  State.ProductTitle = State.ProductName + " " + State.ProductVersion +
                       " (Build:" + State.FileVersion + ";" + PlatformName() + ")";
}

}  // namespace pellmoray
