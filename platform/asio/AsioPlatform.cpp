#include "platform/asio/AsioPlatform.h"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <cstdlib>

#include "platform/asio/AsioAlarm.h"
#include "platform/asio/AsioBroadcaster.h"
#include "platform/asio/AsioLoop.h"
#include "platform/asio/AsioSocket.h"

namespace pellmoray {

std::uint16_t EventCode(const asio::error_code& error) {
  if (!error) return 0;
  // Name service failures come as negative numbers; they only need to read as "failed".
  const long long value = std::llabs(static_cast<long long>(error.value()));
  return value > 0 && value <= 0xFFFF ? static_cast<std::uint16_t>(value) : 0xFFFF;
}

struct AsioPlatform::Impl {
  // One thread runs the loop; the hint spares the scheduler work meant for several.
  SharedLoop loop = std::make_shared<asio::io_context>(1);
};

AsioPlatform::AsioPlatform(ISystemEventLog& eventLog, IWindowList& windows, IStatusDisplay* status)
    : impl_(std::make_unique<Impl>()), eventLog_(eventLog), windows_(windows), status_(status) {}

AsioPlatform::~AsioPlatform() = default;

IStatusDisplay& AsioPlatform::StatusDisplay() {
  // Tests and the service hosts without a status line of their own.
  static struct : IStatusDisplay {
    void ShowStatus(const std::string&, std::optional<std::uint32_t>) override {}
  } nowhere;
  return status_ != nullptr ? *status_ : nowhere;
}

void AsioPlatform::Run() {
  asio::io_context& loop = *impl_->loop;
  // The daemon waits for Stop even while nothing is pending.
  auto keepRunning = asio::make_work_guard(loop);
  loop.run();
  loop.restart();
}

void AsioPlatform::RunFor(unsigned ms) {
  asio::io_context& loop = *impl_->loop;
  loop.run_for(std::chrono::milliseconds(ms));
  loop.restart();
}

void AsioPlatform::Stop() {
  impl_->loop->stop();
}

void AsioPlatform::Post(std::function<void()> fn) {
  asio::post(*impl_->loop, std::move(fn));
}

std::unique_ptr<IAlarm> AsioPlatform::NewAlarm(std::function<void()> onDue) {
  return std::make_unique<AsioAlarm>(impl_->loop, std::move(onDue));
}

std::unique_ptr<IAsyncSocket> AsioPlatform::NewSocket() {
  return std::make_unique<AsioSocket>(impl_->loop);
}

std::unique_ptr<IUdpBroadcaster> AsioPlatform::NewBroadcaster(const std::string& addr,
                                                              std::uint16_t port) {
  return std::make_unique<AsioBroadcaster>(impl_->loop, addr, port);
}

void* AsioPlatform::NativeContext() {
  return impl_->loop.get();
}

}  // namespace pellmoray
