/*
 * Forwards the service host's start and stop to the attached client; a call before Attach throws,
 * and the start sets DaemonMode before LoadClientCode runs.
 */
#include "service/PellmorayDMain.h"

#include "client/PellmorayClient.h"
#include "platform/Error.h"

namespace pellmoray {

TPellmorayC& TPellmorayDaemon::Client() {
  if (client_ == nullptr) throw Error("Das Client-Modul ist nicht angelegt.");
  return *client_;
}

void TPellmorayDaemon::ServiceStart() {
  TPellmorayC& client = Client();
  client.State.DaemonMode = 1;
  client.LoadClientCode();
  client.StartClient("D");
}

void TPellmorayDaemon::ServiceStop() {
  Client().StopClient();
}

}  // namespace pellmoray
