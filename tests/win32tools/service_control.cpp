// Sends a control to a service, or prints its state or failure actions: what the end-to-end
// runs need and wine's sc lacks (pause, continue, qfailure).
//   service_control NAME start|stop|pause|continue|interrogate|state|failure
// failure prints "reset SECONDS", one "ACTION DELAY_MS" line per action (restart, reboot,
// run, none) and "non-crash 0|1"; it ends with 3 where the manager keeps no failure actions.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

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

// Returns 0 for a word that is no control. The system's control codes start at 1, so 0 cannot be
// mistaken for one.
DWORD ControlOf(const char* verb) {
  if (std::strcmp(verb, "stop") == 0) return SERVICE_CONTROL_STOP;
  if (std::strcmp(verb, "pause") == 0) return SERVICE_CONTROL_PAUSE;
  if (std::strcmp(verb, "continue") == 0) return SERVICE_CONTROL_CONTINUE;
  if (std::strcmp(verb, "interrogate") == 0) return SERVICE_CONTROL_INTERROGATE;
  return 0;
}

const char* ActionName(SC_ACTION_TYPE type) {
  switch (type) {
    case SC_ACTION_RESTART:
      return "restart";
    case SC_ACTION_REBOOT:
      return "reboot";
    case SC_ACTION_RUN_COMMAND:
      return "run";
    // Also covers action types not listed above, so an unknown type is printed as none.
    default:
      return "none";
  }
}

// Where the manager takes failure actions but keeps none to tell (wine).
constexpr int kNotKept = 3;

// The result is used as the program's exit code: 0 when everything was printed, kNotKept where the
// manager does not know this kind of query, 1 for other errors.
int PrintFailureActions(SC_HANDLE service) {
  // Larger than the structure itself, because the system puts the array of actions and the texts
  // behind it in the same buffer. The pointers in the structure lead into this memory, so it must
  // outlive the printing.
  std::vector<BYTE> actionsBuffer(8192);
  std::vector<BYTE> flagBuffer(64);
  DWORD needed = 0;
  if (!QueryServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, actionsBuffer.data(),
                            static_cast<DWORD>(actionsBuffer.size()), &needed)) {
    // Saved before printing, since fprintf may change the last error and the value is needed again
    // for the exit code.
    const DWORD error = GetLastError();
    std::fprintf(stderr, "failure actions: %lu\n", error);
    return error == ERROR_INVALID_LEVEL ? kNotKept : 1;
  }
  // The flag for failures without a crash is a separate query with a structure of its own.
  if (!QueryServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, flagBuffer.data(),
                            static_cast<DWORD>(flagBuffer.size()), &needed)) {
    std::fprintf(stderr, "failure actions flag: %lu\n", GetLastError());
    return 1;
  }
  const auto* actions = reinterpret_cast<const SERVICE_FAILURE_ACTIONSA*>(actionsBuffer.data());
  std::printf("reset %lu\n", actions->dwResetPeriod);
  for (DWORD i = 0; i < actions->cActions; ++i)
    std::printf("%s %lu\n", ActionName(actions->lpsaActions[i].Type),
                actions->lpsaActions[i].Delay);
  std::printf("non-crash %d\n",
              reinterpret_cast<const SERVICE_FAILURE_ACTIONS_FLAG*>(flagBuffer.data())
                  ->fFailureActionsOnNonCrashFailures);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr,
                 "usage: service_control NAME "
                 "start|stop|pause|continue|interrogate|state|failure\n");
    return 2;
  }
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  // All rights are requested at once, whatever the verb. A caller who may query the service but
  // not stop it is therefore refused even for state.
  SC_HANDLE service =
      manager ? OpenServiceA(manager, argv[1],
                             SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE |
                                 SERVICE_INTERROGATE | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG)
              : nullptr;
  if (service == nullptr) {
    std::fprintf(stderr, "cannot open service %s: %lu\n", argv[1], GetLastError());
    return 1;
  }
  if (std::strcmp(argv[2], "failure") == 0) return PrintFailureActions(service);
  SERVICE_STATUS status{};
  // Stays FALSE when the last argument matches no verb, so an unknown word ends with 1 like a
  // failed call.
  BOOL ok = FALSE;
  if (std::strcmp(argv[2], "state") == 0) {
    ok = QueryServiceStatus(service, &status);
  } else if (std::strcmp(argv[2], "start") == 0) {
    // StartServiceA gives no status, so it is queried afterwards. The call does not wait until the
    // service is running, and the printed state may still be START_PENDING.
    ok = StartServiceA(service, 0, nullptr) && QueryServiceStatus(service, &status);
  } else if (const DWORD control = ControlOf(argv[2]); control != 0) {
    // ControlService fills in the status itself. It is the state at the time of the answer, so
    // stop may print STOP_PENDING; a script that needs the final state has to ask again with
    // state.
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
