// Host-name lookups on Windows: the system's own asynchronous, cancellable lookup. Its
// completion comes on a thread of the system's pool and is handed to the loop from there.
#include "platform/asio/HostLookup.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <mutex>

#include "platform/Error.h"

// Older mingw-w64 headers lack the declaration; ws2_32 has carried the call since Windows 8.
extern "C" INT WSAAPI GetAddrInfoExCancel(LPHANDLE handle);

namespace pellmoray {

namespace {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string Dotted(const sockaddr_in& address) {
  const auto* b = reinterpret_cast<const unsigned char*>(&address.sin_addr);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

// Distinct IPv4 addresses in the order the name service gave them.
std::vector<std::string> AddressesOf(const ADDRINFOEXW* list) {
  std::vector<std::string> found;
  // Some mingw-w64 headers name the link with a differently spelled struct tag.
  for (const ADDRINFOEXW* a = list; a != nullptr;
       a = reinterpret_cast<const ADDRINFOEXW*>(a->ai_next)) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
    const std::string dotted = Dotted(*reinterpret_cast<const sockaddr_in*>(a->ai_addr));
    if (std::find(found.begin(), found.end(), dotted) == found.end()) found.push_back(dotted);
  }
  return found;
}

std::uint16_t CodeOf(int error) {
  if (error == 0) return 0;
  return error > 0 && error <= 0xFFFF ? static_cast<std::uint16_t>(error) : 0xFFFF;
}

}  // namespace

// What the loop side and the system's completion share. The loop pointer is cleared under
// the lock when the lookup ends early, so a late completion never touches a loop that may
// be gone.
struct Shared {
  std::mutex lock;
  asio::io_context* loop = nullptr;
  bool completed = false;   // the system has finished the call
  HANDLE cancel = nullptr;  // the system's handle of the call, for cancelling it
  bool finished = false;    // loop thread only: the outcome was handed on
  HostLookup::Done done;    // loop thread only
};

// One call of the system's lookup; freed by its completion, which always comes.
struct Call {
  OVERLAPPED overlapped{};
  ADDRINFOEXW* result = nullptr;
  std::shared_ptr<Shared> shared;
};

struct HostLookup::Run {
  Run(asio::io_context& loop, Done done) : timer(loop), shared(std::make_shared<Shared>()) {
    shared->loop = &loop;
    shared->done = std::move(done);
  }
  asio::steady_timer timer;
  std::shared_ptr<Shared> shared;
};

namespace {

// On the loop thread: hands the outcome on once, unless the lookup has ended meanwhile.
void Deliver(const std::shared_ptr<Shared>& shared, std::uint16_t code,
             std::vector<std::string> addresses) {
  if (shared->finished) return;
  shared->finished = true;
  HostLookup::Done done = std::move(shared->done);
  if (code != 0) addresses.clear();
  done(code, std::move(addresses));
}

// On a thread of the system's pool.
void CALLBACK OnLookupComplete(DWORD error, DWORD, LPWSAOVERLAPPED overlapped) {
  Call* call = CONTAINING_RECORD(overlapped, Call, overlapped);
  std::vector<std::string> addresses;
  if (error == 0) addresses = AddressesOf(call->result);
  if (call->result != nullptr) FreeAddrInfoExW(call->result);
  {
    std::lock_guard<std::mutex> guard(call->shared->lock);
    call->shared->completed = true;
    if (call->shared->loop != nullptr) {
      asio::post(*call->shared->loop,
                 [shared = call->shared, code = CodeOf(static_cast<int>(error)),
                  addresses = std::move(addresses)]() mutable {
                   if (code == 0 && addresses.empty()) code = CodeOf(WSAHOST_NOT_FOUND);
                   Deliver(shared, code, std::move(addresses));
                 });
    }
  }
  delete call;
}

}  // namespace

HostLookup::HostLookup(asio::io_context& loop, const std::string& host,
                       std::chrono::milliseconds patience, Done done)
    : run_(std::make_unique<Run>(loop, std::move(done))) {
  ADDRINFOEXW hints{};
  // IPv4 only, and no address-configuration filter: with it a machine that has only
  // loopback addresses finds nothing at all.
  hints.ai_family = AF_INET;
  auto* call = new Call;
  call->shared = run_->shared;
  const std::wstring name = Wide(host);
  const int started = GetAddrInfoExW(
      name.c_str(), nullptr, NS_ALL, nullptr, &hints, &call->result, nullptr, &call->overlapped,
      reinterpret_cast<LPLOOKUPSERVICE_COMPLETION_ROUTINE>(&OnLookupComplete),
      &run_->shared->cancel);
  if (started != WSA_IO_PENDING) {
    // Finished at once, one way or the other: the completion routine is not called then.
    OnLookupComplete(static_cast<DWORD>(started), 0, &call->overlapped);
    return;
  }
  run_->timer.expires_after(patience);
  run_->timer.async_wait([shared = std::weak_ptr<Shared>(run_->shared)](const asio::error_code& e) {
    const auto alive = shared.lock();
    if (!e && alive) Deliver(alive, CodeOf(WSAETIMEDOUT), {});
  });
}

HostLookup::~HostLookup() {
  const std::shared_ptr<Shared> shared = run_->shared;
  HANDLE cancel = nullptr;
  {
    std::lock_guard<std::mutex> guard(shared->lock);
    shared->loop = nullptr;
    shared->finished = true;
    if (!shared->completed) cancel = shared->cancel;
  }
  if (cancel != nullptr) GetAddrInfoExCancel(&cancel);
}

}  // namespace pellmoray
