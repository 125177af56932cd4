// Heartbeat: TimerHeartBeat, SHeartBeat.
#include "client/PellmorayClient.h"

namespace pellmoray {

void TPellmorayC::TimerHeartBeatTimer() {}

}  // namespace pellmoray
