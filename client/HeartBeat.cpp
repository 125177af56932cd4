// Heartbeat: while granted, one datagram with the server's token every period.
#include "client/PellmorayClient.h"
#include "d6tools/TextRoutines.h"

namespace pellmoray {

void TPellmorayC::TimerHeartBeatTimer() {
  if (Paused()) {
    // Comes back only with the registration that follows the pause.
    TimerHeartBeat.SetEnabled(false);
    return;
  }
  try {
    SHeartBeat->SetProto("udp");
    SHeartBeat->SetAddr(State.HeartBeatServerAddr);
    SHeartBeat->SetPort(IntToText(Config.heartBeatPort));
    SHeartBeat->Connect();
    SHeartBeat->SendStr(State.HeartBeatToken);
    SHeartBeat->Close();
  } catch (...) {
    // A socket left open would refuse a refreshed server address at every later tick.
    try {
      SHeartBeat->Close();
    } catch (...) {
    }
    throw;
  }
  LogEvent("[HeartBeat: " + State.HeartBeatToken + "]", 99);
}

}  // namespace pellmoray
