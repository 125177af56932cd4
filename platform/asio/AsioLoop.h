#pragma once
// Internal to the Asio components: the event loop they all share.
#include <asio/io_context.hpp>
#include <cstdint>
#include <memory>

namespace pellmoray {

/// The loop is owned jointly by the platform and every component made from it, so that
/// whichever of them goes last still finds the loop its timers and sockets belong to.
/// Completion handlers hold only weak references to their components, which keeps this
/// sharing free of cycles.
using SharedLoop = std::shared_ptr<asio::io_context>;

/// The 16-bit code a socket event carries for a system error: 0 for success, never 0 for a
/// failure, whatever number or category the error came with.
std::uint16_t EventCode(const asio::error_code& error);

}  // namespace pellmoray
