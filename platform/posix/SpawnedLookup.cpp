#include "platform/posix/SpawnedLookup.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <cerrno>
#include <utility>

#include "platform/Address.h"
#include "platform/Error.h"
#include "platform/System.h"
#include "platform/asio/AsioLoop.h"

namespace pellmoray {

namespace {

// A real answer is a few hundred bytes. Beyond this the output is still read, so that the
// program can finish, but dropped.
constexpr std::size_t kOutputLimit = 64 * 1024;
// What the lookup program itself reports when it finds nothing.
constexpr std::uint16_t kNothingFound = 2;

std::string SystemMessage(int error) {
  return asio::error_code(error, asio::system_category()).message();
}

void Check(int error) {
  if (error != 0) throw Error(SystemMessage(error));
}

/// Closes the descriptor it holds unless it is handed on.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

struct FileActions {
  FileActions() { Check(posix_spawn_file_actions_init(&value)); }
  ~FileActions() { posix_spawn_file_actions_destroy(&value); }
  posix_spawn_file_actions_t value;
};

struct SpawnAttributes {
  SpawnAttributes() { Check(posix_spawnattr_init(&value)); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
  posix_spawnattr_t value;
};

/// The child writes into the pipe, reads nothing, drops its complaints and holds no other
/// descriptor of the daemon: a socket it kept open would outlive the daemon's own close.
void RouteChildStreams(posix_spawn_file_actions_t& actions, int outputFd) {
  // The pipe end goes first: with the daemon's standard streams closed it may sit at 0 or 2.
  Check(posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO));
  Check(posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0));
  Check(posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0));
  Check(posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1));
}

/// The daemon ignores SIGPIPE, SIGHUP, SIGUSR1 and SIGUSR2, and an ignored signal would be
/// inherited; the child starts with the signals a shell would give it.
void ResetChildSignals(posix_spawnattr_t& attributes) {
  sigset_t none, ignored;
  sigemptyset(&none);
  sigemptyset(&ignored);
  for (const int signal : {SIGPIPE, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&ignored, signal);
  Check(posix_spawnattr_setsigmask(&attributes, &none));
  Check(posix_spawnattr_setsigdefault(&attributes, &ignored));
  Check(posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
}

pid_t StartChild(const std::vector<std::string>& command, int outputFd) {
  FileActions actions;
  SpawnAttributes attributes;
  RouteChildStreams(actions.value, outputFd);
  ResetChildSignals(attributes.value);
  std::vector<char*> argv;
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  const int error =
      posix_spawn(&child, argv[0], &actions.value, &attributes.value, argv.data(), environ);
  if (error != 0) throw Error(command[0] + ": " + SystemMessage(error));
  return child;
}

/// The wait status of the ended child, or -1 when it cannot be had.
int WaitForChild(pid_t child) {
  int status = 0;
  pid_t ended;
  do {
    ended = waitpid(child, &status, 0);
  } while (ended == -1 && errno == EINTR);
  return ended == child ? status : -1;
}

/// A program ended by a signal reads as a shell reports it.
std::uint16_t CodeOfStatus(int status) {
  if (status == -1) return 0xFFFF;
  if (WIFEXITED(status)) return static_cast<std::uint16_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return static_cast<std::uint16_t>(128 + WTERMSIG(status));
  return 0xFFFF;
}

}  // namespace

std::vector<std::string> HostLookupCommand(const std::string& host) {
  return {ExecutablePath(), kLookupSwitch, host};
}

std::vector<std::string> DottedAddressesOf(std::string_view output) {
  std::vector<std::string> found;
  std::size_t end = 0;
  for (std::size_t start = 0; (end = output.find('\n', start)) != output.npos; start = end + 1) {
    const std::string_view line = output.substr(start, end - start);
    std::string first(line.substr(0, line.find_first_of(" \t")));
    // Each address comes once per socket type.
    if (IsDottedIPv4(first) && std::find(found.begin(), found.end(), first) == found.end())
      found.push_back(std::move(first));
  }
  return found;
}

class SpawnedLookup::Run : public std::enable_shared_from_this<Run> {
 public:
  Run(asio::io_context& loop, Done done) : output_(loop), deadline_(loop), done_(std::move(done)) {}
  ~Run() { Stop(); }

  void Start(const std::vector<std::string>& command, std::chrono::milliseconds patience);
  void Stop();

 private:
  /// Wraps a step as a completion handler that is dropped once the run is gone.
  template <class... Args>
  auto WhileAlive(void (Run::*step)(Args...)) {
    return [run = weak_from_this(), step](auto&&... args) {
      if (const auto alive = run.lock()) ((*alive).*step)(std::forward<decltype(args)>(args)...);
    };
  }

  void ReadOutput();
  void OnOutput(const asio::error_code& error, std::size_t count);
  void OnOutputEnded();
  void OnPatienceEnded(const asio::error_code& error);
  void KillChild();
  void Finish(std::uint16_t code, std::vector<std::string> addresses);
  void Release();

  asio::posix::stream_descriptor output_;
  asio::steady_timer deadline_;
  Done done_;
  pid_t child_ = -1;
  bool finished_ = false;
  std::array<char, 4096> chunk_{};
  std::string text_;
};

void SpawnedLookup::Run::Start(const std::vector<std::string>& command,
                               std::chrono::milliseconds patience) {
  int ends[2];
  // Close-on-exec keeps both ends out of any other program the daemon starts.
  if (pipe2(ends, O_CLOEXEC) != 0) throw Error(SystemMessage(errno));
  OwnedFd readEnd(ends[0]);
  const OwnedFd writeEnd(ends[1]);
  asio::error_code error;
  output_.assign(readEnd.get(), error);
  if (error) throw Error(error.message());
  readEnd.release();
  child_ = StartChild(command, writeEnd.get());
  // Our copy of the write end is closed on return, so the output ends when the child's does.
  deadline_.expires_after(patience);
  deadline_.async_wait(WhileAlive(&Run::OnPatienceEnded));
  ReadOutput();
}

void SpawnedLookup::Run::ReadOutput() {
  output_.async_read_some(asio::buffer(chunk_), WhileAlive(&Run::OnOutput));
}

void SpawnedLookup::Run::OnOutput(const asio::error_code& error, std::size_t count) {
  if (finished_) return;
  if (!error) {
    text_.append(chunk_.data(), std::min(count, kOutputLimit - text_.size()));
    return ReadOutput();
  }
  if (error == asio::error::eof) return OnOutputEnded();
  KillChild();
  Finish(EventCode(error), {});
}

// The child closes its output only by exiting, so the wait is a short one.
void SpawnedLookup::Run::OnOutputEnded() {
  std::uint16_t code = CodeOfStatus(WaitForChild(std::exchange(child_, -1)));
  std::vector<std::string> addresses = DottedAddressesOf(text_);
  if (code == 0 && addresses.empty()) code = kNothingFound;
  if (code != 0) addresses.clear();
  Finish(code, std::move(addresses));
}

void SpawnedLookup::Run::OnPatienceEnded(const asio::error_code& error) {
  if (error || finished_) return;
  KillChild();
  Finish(EventCode(asio::error::timed_out), {});
}

// Reaped at once, so that no finished child lingers and its number is never reused under us.
void SpawnedLookup::Run::KillChild() {
  if (child_ <= 0) return;
  ::kill(child_, SIGKILL);
  WaitForChild(std::exchange(child_, -1));
}

void SpawnedLookup::Run::Finish(std::uint16_t code, std::vector<std::string> addresses) {
  Release();
  // The receiver may destroy this run; nothing of it is touched afterwards.
  const Done done = std::move(done_);
  done_ = nullptr;
  if (done) done(code, std::move(addresses));
}

void SpawnedLookup::Run::Stop() {
  KillChild();
  Release();
  done_ = nullptr;
}

void SpawnedLookup::Run::Release() {
  finished_ = true;
  deadline_.cancel();
  asio::error_code ignored;
  output_.close(ignored);
  std::string().swap(text_);
}

SpawnedLookup::SpawnedLookup(asio::io_context& loop, const std::vector<std::string>& command,
                             std::chrono::milliseconds patience, Done done)
    : run_(std::make_shared<Run>(loop, std::move(done))) {
  run_->Start(command, patience);
}

SpawnedLookup::~SpawnedLookup() {
  run_->Stop();
}

}  // namespace pellmoray
