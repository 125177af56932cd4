// The real daemon under a private X server: it steps aside while a window of the desktop
// client is on the screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "x11/XvfbServer.h"

extern char** environ;

namespace pellmoray {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Matched byte for byte against the log, so it must keep exactly this spelling.
constexpr const char* kPausedEvent = "SetIP: Windows Client is runnig...";

class DaemonProcess {
 public:
  DaemonProcess(const fs::path& exe, const std::string& display) {
    // The environment array below only borrows this string's buffer, so it has to live until
    // posix_spawn has returned.
    const std::string variable = "DISPLAY=" + display;
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
      // rfind with start 0 gives 0 only for a prefix match, so both conditions drop the inherited
      // entry. A second DISPLAY could hide ours, and NOTIFY_SOCKET would let the daemon report to
      // the service manager of the test run.
      if (std::string(*e).rfind("DISPLAY=", 0) != 0 && std::string(*e).rfind("NOTIFY_SOCKET=", 0))
        env.push_back(*e);
    }
    env.push_back(const_cast<char*>(variable.c_str()));
    env.push_back(nullptr);
    std::string path = exe.string();
    char* argv[] = {path.data(), nullptr};
    if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, env.data()) != 0) pid_ = -1;
  }
  ~DaemonProcess() {
    // Must come first: kill with -1 would signal every process this user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Polls for up to 5 s (50 times 100 ms) so that a clean exit is possible before SIGKILL.
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(100ms);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool Running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Reads the whole log anew on each call; a log that does not exist yet counts as 0.
int CountEvents(const fs::path& log, const std::string& text) {
  std::ifstream in(log, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  int count = 0;
  for (std::size_t at = 0; (at = all.str().find(text, at)) != std::string::npos; ++at) ++count;
  return count;
}

bool WaitForEvents(const fs::path& log, const std::string& text, int count,
                   std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (CountEvents(log, text) >= count) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

TEST(DaemonUnderX11, PausesWhileTheDesktopClientWindowExists) {
  if (!fs::exists(test::kXvfbPath)) GTEST_SKIP() << "no " << test::kXvfbPath;
  test::XvfbServer server;
  ASSERT_EQ(server.Start(), "");
  test::TestX11Client x(server.Display());
  const std::uint32_t window = x.CreateWindow(x.Root());
  x.SetText(window, "WM_NAME", "pellmoray-quillet");
  x.Sync();

  // mkdtemp writes the chosen name over the XXXXXX, so it needs a writable buffer.
  std::string pattern = (fs::temp_directory_path() / "pellmoray-x11-XXXXXX").string();
  const fs::path folder = mkdtemp(pattern.data());
  fs::copy_file(PELLMORAY_DAEMON, folder / "PellmorayD");
  // An account, so that only the pause keeps the registration from connecting.
  std::ofstream(folder / "pellmoray.ini") << "[CLIENT]\nAuthCode=ABCDEF123\n[DEBUG]\nDebug=99\n"
                                             "[ACCOUNT]\nAccount=kunde\nPasswd=geheim\n";
  const fs::path log = folder / "PellmorayD.log";
  {
    // The inner scope ends the daemon before its folder is removed.
    DaemonProcess daemon(folder / "PellmorayD", server.Display());
    ASSERT_TRUE(daemon.Running());
    // First detection tick at 10 s, then the registration ticks every 5 s.
    EXPECT_TRUE(WaitForEvents(log, kPausedEvent, 2, 25s));

    x.Destroy(window);
    x.Sync();
    // The next detection tick ends the pause: the paused event stops coming.
    const int before = CountEvents(log, kPausedEvent);
    // At one event every 5 s, 16 s has room for three, so reaching before + 3 would mean the pause
    // went on. Up to two late events are tolerated, and a passing run waits the full 16 s.
    EXPECT_FALSE(WaitForEvents(log, kPausedEvent, before + 3, 16s));
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace pellmoray
