// Server address refresh: TimerDNS and the lookups of the three sockets.
#include "client/PellmorayClient.h"

namespace pellmoray {

void TPellmorayC::TimerTimerDNS() {}
void TPellmorayC::SHeartBeatDnsLookupDone(std::uint16_t) {}
void TPellmorayC::SSetIPDnsLookupDone(std::uint16_t) {}
void TPellmorayC::SMyIPDnsLookupDone(std::uint16_t) {}

}  // namespace pellmoray
