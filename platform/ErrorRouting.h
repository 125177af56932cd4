#pragma once
// Where errors that escape the client's handlers end. Every component delivers its
// events through these two functions, so the rules live in one place.
#include <cstdint>
#include <functional>

#include "platform/Components.h"

namespace pellmoray {

/// Runs a timer handler; an escaping error becomes a system event log entry.
void DispatchTimerTick(const std::function<void()>& handler, ISystemEventLog& log);

enum class SocketEvent { SessionConnected, DataAvailable, DnsLookupDone };

/// Runs a socket handler; an escaping error is dropped. After a connected or lookup
/// handler the socket is aborted as well.
void DispatchSocketEvent(SocketEvent kind, const std::function<void(std::uint16_t)>& handler,
                         std::uint16_t error, IAsyncSocket& socket);

}  // namespace pellmoray
