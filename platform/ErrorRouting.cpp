/*
 * Runs event handlers and stops their exceptions here: timer errors are logged, socket errors
 * dropped, with an Abort for some events.
 */
#include "platform/ErrorRouting.h"

#include <exception>

#include "platform/Error.h"

namespace pellmoray {

void DispatchTimerTick(const std::function<void()>& handler, ISystemEventLog& log) {
  if (!handler) return;
  // ReportedError is caught ahead of its base std::exception; the other order would log it a
  // second time.
  try {
    handler();
  } catch (const ReportedError&) {
    // told where it happened
  } catch (const std::exception& e) {
    log.ReportHandlerError(e.what());
  } catch (...) {
    log.ReportHandlerError("Unbekannter Fehler");
  }
}

void DispatchSocketEvent(SocketEvent kind, const std::function<void(std::uint16_t)>& handler,
                         std::uint16_t error, IAsyncSocket& socket) {
  if (!handler) return;
  bool failed = false;
  try {
    handler(error);
  } catch (...) {
    failed = true;
  }
  if (failed && kind != SocketEvent::DataAvailable) socket.Abort();
}

}  // namespace pellmoray
