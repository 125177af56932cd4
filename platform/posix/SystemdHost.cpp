// The service host on Linux: systemd starts PellmorayD in the foreground as a notify
// service; installing writes and enables its unit file.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "platform/Error.h"
#include "platform/ServiceHost.h"
#include "platform/System.h"
#include "platform/asio/AsioPlatform.h"
#include "platform/posix/SystemdUnit.h"
#include "platform/posix/WriteAll.h"

namespace pellmoray {

std::string SystemErrorText(int code) {
  return "Systemfehler.  Code: " + std::to_string(code) + ".\r\n" + std::strerror(code);
}

// ---------------------------------------------------------------------------------------
// Readiness and stop, spoken to systemd by its datagram protocol.

namespace {

// Fills addr from NOTIFY_SOCKET; '@' names a socket of the abstract namespace.
int NotifyAddress(const char* name, sockaddr_un& addr, socklen_t& length) {
  const std::size_t size = std::strlen(name);
  if (size >= sizeof(addr.sun_path)) return ENAMETOOLONG;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, name, size);
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + size);
  return 0;
}

}  // namespace

std::uint64_t WatchdogInterval(const char* usec, const char* pid, long self) {
  if (usec == nullptr || usec[0] == '\0') return 0;
  // A watchdog meant for another process of the service (the variables are inherited).
  if (pid != nullptr && pid[0] != '\0' && std::strtol(pid, nullptr, 10) != self) return 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(usec, &end, 10);
  if (*end != '\0' || usec[0] == '-') return 0;
  return value;
}

std::uint64_t WatchdogFeedMicroseconds(std::uint64_t intervalUsec) {
  return std::clamp<std::uint64_t>(intervalUsec / 2, 1000, 3600000000);
}

int NotifyServiceManager(const std::string& state) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr || name[0] == '\0') return 0;
  sockaddr_un addr{};
  socklen_t length = 0;
  if (const int error = NotifyAddress(name, addr, length); error != 0) return error;
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  // Never waits: a manager that does not read its socket must not stall the event loop.
  const ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                                reinterpret_cast<const sockaddr*>(&addr), length);
  const int error = sent < 0 ? errno : 0;
  ::close(fd);
  return error;
}

namespace {

/// One run of the service on the platform's loop, from start to the stop signal.
class ServiceRun {
 public:
  ServiceRun(AsioPlatform& platform, IServiceHandlers& handlers)
      : platform_(platform),
        handlers_(handlers),
        // Made before the loop runs, so a stop signal during the start is kept for later.
        signals_(*static_cast<asio::io_context*>(platform.NativeContext()), SIGTERM, SIGINT),
        watchdog_(*static_cast<asio::io_context*>(platform.NativeContext())) {}

  int Run() {
    platform_.Post([this] { OnServiceStart(); });
    platform_.Run();
    return exitCode_;
  }

 private:
  void OnServiceStart() {
    if (const Outcome start = RunStep([this] { handlers_.ServiceStart(); }, "start");
        start != Outcome::Done) {
      // Only a fault of the installation keeps systemd from starting the service again;
      // anything else (the network not up yet) may pass by the next try.
      exitCode_ = start == Outcome::InstallationFault ? kConfigurationExitCode : 1;
      // Stopping the loop at once keeps timers that the failed start armed from firing.
      platform_.Stop();
      return;
    }
    Notify("READY=1");
    StartWatchdog();
    AwaitStopSignal();
  }

  // systemd restarts a service whose loop stalls; the loop proves it turns at half the
  // interval systemd asked for.
  void StartWatchdog() {
    const std::uint64_t usec =
        WatchdogInterval(std::getenv("WATCHDOG_USEC"), std::getenv("WATCHDOG_PID"), ::getpid());
    if (usec == 0) return;
    watchdogPeriod_ = std::chrono::microseconds(WatchdogFeedMicroseconds(usec));
    FeedWatchdog();
  }

  void FeedWatchdog() {
    // Not reported when it fails: the next one comes at half the interval, and systemd
    // itself tells when none arrived.
    NotifyServiceManager("WATCHDOG=1");
    watchdog_.expires_after(watchdogPeriod_);
    watchdog_.async_wait([this](const asio::error_code& error) {
      if (!error) FeedWatchdog();
    });
  }

  void AwaitStopSignal() {
    signals_.async_wait([this](const asio::error_code& error, int) {
      if (!error) OnStopSignal();
    });
  }

  // A stop request always ends the daemon: one whose stop event cannot be written (the
  // log gone bad) is reported to the system log and ends with status 1, instead of keeping
  // a daemon that systemd would have to kill.
  void OnStopSignal() {
    const Outcome stop = RunStep([this] { handlers_.ServiceStop(); }, "stop");
    Notify("STOPPING=1");
    watchdog_.cancel();
    exitCode_ = stop == Outcome::Done ? 0 : 1;
    platform_.Stop();
  }

  enum class Outcome { Done, InstallationFault, OtherFault };

  Outcome RunStep(const std::function<void()>& step, const char* phase) {
    try {
      step();
      return Outcome::Done;
    } catch (const InstallationError& e) {
      ReportFailure(phase, e.what());
      return Outcome::InstallationFault;
    } catch (const std::exception& e) {
      ReportFailure(phase, e.what());
    } catch (...) {
      ReportFailure(phase, "Unbekannter Fehler");
    }
    return Outcome::OtherFault;
  }

  void ReportFailure(const char* phase, const std::string& message) {
    platform_.SystemEventLog().ReportServiceError(std::string("Service fehlgeschlagen bei ") +
                                                  phase + ":" + message);
  }

  void Notify(const std::string& state) {
    if (const int error = NotifyServiceManager(state); error != 0)
      platform_.SystemEventLog().ReportServiceError(SystemErrorText(error));
  }

  AsioPlatform& platform_;
  IServiceHandlers& handlers_;
  asio::signal_set signals_;
  asio::steady_timer watchdog_;
  std::chrono::microseconds watchdogPeriod_{0};
  int exitCode_ = 0;
};

}  // namespace

int RunService(AsioPlatform& platform, IServiceHandlers& handlers) {
  // A peer or X server that goes away mid-write must cost one failed send, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Administrators send SIGHUP to make a daemon re-read its files; this one reads its
  // settings at every cycle and opens its log per event, so there is nothing more to do.
  // Neither it nor the user signals may end the service without its stop event.
  for (const int signal : {SIGHUP, SIGUSR1, SIGUSR2}) std::signal(signal, SIG_IGN);
  return ServiceRun(platform, handlers).Run();
}

// ---------------------------------------------------------------------------------------
// The unit file.

std::string ExecStartCommand(const std::string& exePath) {
  std::string command = "\"";
  for (const char c : exePath) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F)
      throw Error(
          "Der Pfad des Programms enth\xE4lt ein Steuerzeichen; systemd kann ihn "
          "nicht aufrufen.");
    if (c == '\\' || c == '"') command += '\\';
    if (c == '%' || c == '$') command += c;
    command += c;
  }
  return command + "\"";
}

std::string UnitFileText(const std::string& exePath) {
  return std::string("[Unit]\n") + "Description=" + kServiceDisplayName + "\n" +
         "After=network-online.target\n"
         "Wants=network-online.target\n"
         "\n"
         "[Service]\n"
         "Type=notify\n"
         "ExecStart=" +
         ExecStartCommand(exePath) +
         "\n"
         "Restart=on-failure\n"
         "RestartSec=10\n"
         "RestartPreventExitStatus=" +
         std::to_string(kConfigurationExitCode) +
         "\n"
         "WatchdogSec=" +
         std::to_string(kWatchdogSeconds) +
         "\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

// ---------------------------------------------------------------------------------------
// Install and uninstall.

namespace {

constexpr const char* kDefaultUnitDir = "/etc/systemd/system";

struct UnitPaths {
  std::string dir;
  std::string unit;
  std::string wantsDir;
  std::string link;
  bool systemDir = false;  // the folder systemd itself reads, not one for packagers or tests
};

UnitPaths LocateUnit() {
  const char* chosen = std::getenv("PELLMORAY_UNIT_DIR");
  UnitPaths p;
  p.systemDir = chosen == nullptr || chosen[0] == '\0';
  p.dir = p.systemDir ? kDefaultUnitDir : chosen;
  const std::string file = std::string(kServiceName) + ".service";
  p.unit = p.dir + "/" + file;
  p.wantsDir = p.dir + "/multi-user.target.wants";
  p.link = p.wantsDir + "/" + file;
  return p;
}

[[noreturn]] void ThrowSystemError() {
  throw Error(SystemErrorText(errno));
}

void WriteText(std::FILE* stream, const std::string& text) {
  std::fputs(TerminalText(text).c_str(), stream);
  std::fflush(stream);
}

// The counterpart of a service manager that cannot be opened: the folder is missing or
// closed to this user. Nothing has been changed then.
bool OpenUnitFolder(const UnitPaths& p) {
  if (::access(p.dir.c_str(), W_OK | X_OK) == 0) return true;
  WriteText(stderr, "Anwendungsfehler: " + SystemErrorText(errno) + "\n");
  return false;
}

void WriteNewFile(const std::string& path, const std::string& text) {
  // O_EXCL makes an existing unit the error, so an installed service is never overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) ThrowSystemError();
  int error = WriteAll(fd, text);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return;
  ::unlink(path.c_str());
  throw Error(SystemErrorText(error));
}

std::string LinkTarget(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof(target));
  return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// What enabling does: the unit joins the targets of a normal boot.
void EnableUnit(const UnitPaths& p) {
  if (::mkdir(p.wantsDir.c_str(), 0755) != 0 && errno != EEXIST) ThrowSystemError();
  const std::string target = "../" + std::string(kServiceName) + ".service";
  if (::symlink(target.c_str(), p.link.c_str()) == 0) return;
  const int error = errno;
  // A link left over from an earlier installation already says what we want.
  if (error == EEXIST && LinkTarget(p.link) == target) return;
  throw Error(SystemErrorText(error));
}

std::string ExitText(int status) {
  if (WIFSIGNALED(status)) return "Signal " + std::to_string(WTERMSIG(status));
  return "Code " + std::to_string(WEXITSTATUS(status));
}

// A fixed argument list and no shell, so nothing in the environment can change the command.
void RunDaemonReload() {
  char program[] = "systemctl";
  char command[] = "daemon-reload";
  char* const argv[] = {program, command, nullptr};
  const pid_t pid = ::fork();
  if (pid < 0) ThrowSystemError();
  if (pid == 0) {
    ::execvp(argv[0], argv);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) ThrowSystemError();
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  throw Error("\"systemctl daemon-reload\" endete mit " + ExitText(status) + ".");
}

// Only the running systemd reads the system folder; other folders are for packagers and tests.
void ReloadServiceManager(const UnitPaths& p) {
  struct stat st {};
  if (!p.systemDir) return;
  if (::stat("/run/systemd/system", &st) != 0 || !S_ISDIR(st.st_mode)) return;
  RunDaemonReload();
}

void InstallUnit(const UnitPaths& p) {
  WriteNewFile(p.unit, UnitFileText(ExecutablePath()));
  // An installation that fails half-way leaves nothing behind.
  try {
    EnableUnit(p);
  } catch (...) {
    ::unlink(p.unit.c_str());
    throw;
  }
  try {
    ReloadServiceManager(p);
  } catch (...) {
    ::unlink(p.link.c_str());
    ::unlink(p.unit.c_str());
    throw;
  }
}

// Removing does not stop a running service; systemd keeps it until it ends.
void UninstallUnit(const UnitPaths& p) {
  struct stat st {};
  if (::lstat(p.unit.c_str(), &st) != 0) ThrowSystemError();
  if (::unlink(p.link.c_str()) != 0 && errno != ENOENT) ThrowSystemError();
  if (::unlink(p.unit.c_str()) != 0) ThrowSystemError();
  ReloadServiceManager(p);
}

int ReportFailure(const char* done, const std::string& error) {
  WriteText(stderr, std::string("Service \"") + kServiceDisplayName + "\" konnte nicht " + done +
                        " werden; Fehler: \"" + error + "\"\n");
  return 1;
}

}  // namespace

namespace {

// Install and uninstall differ only in the step and in their words.
int ChangeUnit(void (*change)(const UnitPaths&), const char* done, const char* succeeded,
               bool silent) {
  const UnitPaths paths = LocateUnit();
  if (!OpenUnitFolder(paths)) return 1;
  try {
    change(paths);
  } catch (const std::exception& e) {
    return ReportFailure(done, e.what());
  }
  if (!silent) WriteText(stdout, succeeded);
  return 0;
}

}  // namespace

int InstallService(bool silent) {
  return ChangeUnit(InstallUnit, "installiert", "Service erfolgreich installiert\n", silent);
}

const char* const kUninstallNote = "ein laufender Dienst l\xE4uft weiter";

int UninstallService(bool silent) {
  return ChangeUnit(UninstallUnit, "deinstalliert", "Service erfolgreich deinstalliert\n", silent);
}

}  // namespace pellmoray
