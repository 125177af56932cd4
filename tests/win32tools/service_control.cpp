// Sends a control to a service, or prints its state: what the end-to-end run needs and
// wine's sc lacks (pause, continue).
//   service_control NAME start|stop|pause|continue|interrogate|state
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "STOPPED";
    case SERVICE_START_PENDING:
      return "START_PENDING";
    case SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    case SERVICE_RUNNING:
      return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
      return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
      return "PAUSE_PENDING";
    case SERVICE_PAUSED:
      return "PAUSED";
    default:
      return "UNKNOWN";
  }
}

DWORD ControlOf(const char* verb) {
  if (std::strcmp(verb, "stop") == 0) return SERVICE_CONTROL_STOP;
  if (std::strcmp(verb, "pause") == 0) return SERVICE_CONTROL_PAUSE;
  if (std::strcmp(verb, "continue") == 0) return SERVICE_CONTROL_CONTINUE;
  if (std::strcmp(verb, "interrogate") == 0) return SERVICE_CONTROL_INTERROGATE;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: service_control NAME start|stop|pause|continue|interrogate|state\n");
    return 2;
  }
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceA(manager, argv[1],
                                             SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
                                                 SERVICE_INTERROGATE | SERVICE_QUERY_STATUS)
                              : nullptr;
  if (service == nullptr) {
    std::fprintf(stderr, "cannot open service %s: %lu\n", argv[1], GetLastError());
    return 1;
  }
  SERVICE_STATUS status{};
  BOOL ok = FALSE;
  if (std::strcmp(argv[2], "state") == 0) {
    ok = QueryServiceStatus(service, &status);
  } else if (std::strcmp(argv[2], "start") == 0) {
    ok = StartServiceA(service, 0, nullptr) && QueryServiceStatus(service, &status);
  } else if (const DWORD control = ControlOf(argv[2]); control != 0) {
    ok = ControlService(service, control, &status);
  }
  if (!ok) {
    std::fprintf(stderr, "%s failed: %lu\n", argv[2], GetLastError());
    return 1;
  }
  std::printf("%s\n", StateName(status.dwCurrentState));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return 0;
}
