// IP query cycle: TimerMyIP, SMyIP.
#include "client/PellmorayClient.h"

namespace pellmoray {

void TPellmorayC::TimerMyIPTimer() {}
void TPellmorayC::SMyIPSessionConnected(std::uint16_t) {}
void TPellmorayC::SMyIPDataAvailable(std::uint16_t) {}

}  // namespace pellmoray
