#pragma once
// The service object: turns the service manager's start and stop into the client's.
#include "platform/ServiceHost.h"

namespace pellmoray {

class TPellmorayC;

/// Made first at program entry, before the client module exists; Attach hands it the
/// client once that has been made. It keeps no state of its own.
class TPellmorayDaemon : public IServiceHandlers {
 public:
  void Attach(TPellmorayC& client) { client_ = &client; }

  /// Marks the client as running as the service, reads the client code and starts the
  /// client with the daemon suffix. Errors escape to the service host.
  void ServiceStart() override;
  /// Stops the client's update cycles. Errors escape to the service host.
  void ServiceStop() override;

 private:
  TPellmorayC& Client();

  TPellmorayC* client_ = nullptr;
};

}  // namespace pellmoray
