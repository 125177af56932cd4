// The leveled event log of the client and the product title its start and stop carry.
#include "client/PellmorayClient.h"
#include "d6tools/EventLogFile.h"
#include "d6tools/Identity.h"

namespace pellmoray {

void TPellmorayC::LogEvent(const std::string& text, std::uint8_t level) {
  if (level <= State.DebugLevel) AppendLogLine(Config.logPath, text);
  // The heartbeat (99) is never broadcast: it would flood the network.
  if (State.Broadcast && level < 99) UDPBroadCast->Send(text);
}

void TPellmorayC::BuildProductTitle() {
  State.ProductName = VersionValue("ProductName");
  State.ProductVersion = VersionValue("ProductVersion");
  State.FileVersion = VersionValue("FileVersion");
  State.ProductTitle = State.ProductName + " " + State.ProductVersion +
                       " (Build:" + State.FileVersion + ";" + PlatformName() + ")";
}

}  // namespace pellmoray
