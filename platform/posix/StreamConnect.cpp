// TCP connect on Linux: the connect call starts the attempt and write readiness ends it.
#include "platform/asio/StreamConnect.h"

#include <sys/socket.h>

#include <cerrno>

#include "platform/Error.h"

namespace pellmoray {

void StartConnect(asio::ip::tcp::socket& stream, const asio::ip::tcp::endpoint& remote,
                  std::function<void(const asio::error_code&)> ended) {
  // Started here rather than by Asio, so that a refusal the system gives at once fails the
  // call itself, as the cycles expect.
  if (::connect(stream.native_handle(), remote.data(), static_cast<socklen_t>(remote.size())) !=
          0 &&
      errno != EINPROGRESS)
    throw Error(asio::error_code(errno, asio::system_category()).message());
  stream.async_wait(asio::socket_base::wait_write, std::move(ended));
}

asio::error_code ConnectOutcome(asio::ip::tcp::socket& stream, const asio::error_code& waitError) {
  if (waitError) return waitError;
  int pending = 0;
  socklen_t length = sizeof pending;
  if (getsockopt(stream.native_handle(), SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
    pending = errno;
  return pending == 0 ? asio::error_code() : asio::error_code(pending, asio::system_category());
}

}  // namespace pellmoray
