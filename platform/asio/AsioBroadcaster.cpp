/*
 * Sends each byte string as one UDP datagram through a socket that the first Send opens and later
 * ones reuse. The broadcast flag is kept while the socket is closed and applied on opening.
 * Failures reach the caller as Error.
 */
#include "platform/asio/AsioBroadcaster.h"

#include "platform/Error.h"

namespace pellmoray {

namespace {

[[noreturn]] void ThrowSendError(const asio::error_code& error) {
  // The literal is split after \xDF because a hex escape takes in every hex digit that follows,
  // and the next letter, e, is one.
  if (error == asio::error::message_size)
    throw Error(
        "Package-Gr\xF6\xDF"
        "e zu hoch");
  throw Error("Socket-Fehler # " + std::to_string(error.value()) + "\r\n" + error.message());
}

}  // namespace

AsioBroadcaster::AsioBroadcaster(SharedLoop loop, std::string addr, std::uint16_t port)
    : loop_(std::move(loop)), socket_(*loop_), addr_(std::move(addr)), port_(port) {}

void AsioBroadcaster::SetBroadcast(bool on) {
  broadcast_ = on;
  if (socket_.is_open()) ApplyBroadcast();
}

void AsioBroadcaster::Send(const std::string& bytes) {
  if (!socket_.is_open()) OpenSocket();
  asio::error_code error;
  const std::size_t sent = socket_.send_to(asio::buffer(bytes), Destination(), 0, error);
  if (error) ThrowSendError(error);
  if (sent != bytes.size()) throw Error("Es wurden nicht alle Bytes gesendet.");
}

void AsioBroadcaster::OpenSocket() {
  asio::error_code error;
  socket_.open(asio::ip::udp::v4(), error);
  if (error) throw Error("Socket kann nicht zugewiesen werden.");
  try {
    ApplyBroadcast();
  } catch (...) {
    // Closed again so that the next event tries afresh.
    asio::error_code ignored;
    socket_.close(ignored);
    throw;
  }
}

void AsioBroadcaster::ApplyBroadcast() {
  asio::error_code error;
  socket_.set_option(asio::socket_base::broadcast(broadcast_), error);
  if (error) ThrowSendError(error);
}

asio::ip::udp::endpoint AsioBroadcaster::Destination() const {
  asio::error_code error;
  // Parsed anew at each send, so a malformed address fails there and not in the constructor; host
  // names are not resolved.
  const auto address = asio::ip::make_address_v4(addr_, error);
  if (error) ThrowSendError(error);
  return {address, port_};
}

}  // namespace pellmoray
