#pragma once
// Starting a TCP connection and learning its outcome; the systems tell a refusal in
// different ways.
#include <asio/ip/tcp.hpp>
#include <functional>

namespace pellmoray {

/// Starts connecting the open, non-blocking stream to remote and returns at once. Throws
/// Error when the system refuses at once (no route, no local port). Otherwise ended is called
/// on the loop when the attempt is over; ConnectOutcome then tells how it went.
void StartConnect(asio::ip::tcp::socket& stream, const asio::ip::tcp::endpoint& remote,
                  std::function<void(const asio::error_code&)> ended);

/// The outcome of an attempt whose end was reported with waitError: empty when connected.
asio::error_code ConnectOutcome(asio::ip::tcp::socket& stream, const asio::error_code& waitError);

}  // namespace pellmoray
