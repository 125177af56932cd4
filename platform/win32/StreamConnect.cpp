// TCP connect on Windows: a refused attempt never becomes writable there, so the system's
// own asynchronous connect reports the outcome.
#include "platform/asio/StreamConnect.h"

namespace pellmoray {

void StartConnect(asio::ip::tcp::socket& stream, const asio::ip::tcp::endpoint& remote,
                  std::function<void(const asio::error_code&)> ended) {
  stream.async_connect(remote, std::move(ended));
}

asio::error_code ConnectOutcome(asio::ip::tcp::socket&, const asio::error_code& waitError) {
  return waitError;
}

}  // namespace pellmoray
