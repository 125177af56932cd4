// Desktop client detection: TimerProcList.
#include "client/PellmorayClient.h"

namespace pellmoray {

void TPellmorayC::TimerProcListTimer() {}

}  // namespace pellmoray
