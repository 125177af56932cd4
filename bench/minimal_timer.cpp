// The yardstick for the daemon's footprint: one Asio loop with one periodic timer, every
// 30 seconds, built and linked like the daemon.
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>

int main() {
  asio::io_context loop;
  asio::steady_timer timer(loop);
  std::function<void()> arm = [&] {
    timer.expires_after(std::chrono::seconds(30));
    timer.async_wait([&](const asio::error_code&) { arm(); });
  };
  arm();
  loop.run();
}
