// Registration update cycle: TimerSetIP, SSetIP.
#include "client/PellmorayClient.h"

namespace pellmoray {

void TPellmorayC::TimerSetIPTimer() {}
void TPellmorayC::SSetIPSessionConnected(std::uint16_t) {}
void TPellmorayC::SSetIPDataAvailable(std::uint16_t) {}

}  // namespace pellmoray
