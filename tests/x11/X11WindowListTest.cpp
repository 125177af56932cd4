#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "asio/ProcessProbe.h"
#include "d6tools/Identity.h"
#include "platform/posix/X11WindowList.h"
#include "x11/XvfbServer.h"

namespace pellmoray {
namespace {

using test::ScopedDisplay;
using test::TestX11Client;
using test::XvfbServer;

const std::string kClientClass("x\0Other\0", 8);

const WindowInfo* FindHandle(const std::vector<WindowInfo>& windows, std::uintptr_t handle) {
  for (const WindowInfo& window : windows) {
    if (window.handle == handle) return &window;
  }
  return nullptr;
}

// A display number no X server uses, for a display that cannot be reached.
std::string UnusedDisplay() {
  for (int n = 400; n < 500; ++n) {
    if (test::DisplayNumberFree(n)) return ":" + std::to_string(n);
  }
  return ":499";
}

class X11WindowListOnXvfb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new XvfbServer;
    startFailure_ = server_->Start();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (!std::filesystem::exists(test::kXvfbPath))
      GTEST_SKIP() << test::kXvfbPath << " is missing; the X11 window list goes untested";
    ASSERT_EQ(startFailure_, "");
    display_.emplace(server_->Display().c_str());
    client_ = std::make_unique<TestX11Client>(server_->Display());
  }
  void TearDown() override {
    client_.reset();
    display_.reset();
  }

  // A mapped top-level window with the given WM_NAME and WM_CLASS.
  std::uint32_t TopLevelWindow(const std::string& title, const std::string& windowClass) {
    const std::uint32_t window = client_->CreateWindow(client_->Root());
    client_->SetText(window, "WM_NAME", title);
    client_->SetText(window, "WM_CLASS", windowClass);
    return window;
  }

  static inline XvfbServer* server_ = nullptr;
  static inline std::string startFailure_;
  std::optional<ScopedDisplay> display_;
  std::unique_ptr<TestX11Client> client_;
  X11WindowList list_;
};

TEST_F(X11WindowListOnXvfb, FindsTheDesktopClientWindowUntilItIsDestroyed) {
  const std::uint32_t window = TopLevelWindow("pellmoray-quillet", kClientClass);
  client_->Sync();

  const std::vector<WindowInfo> windows = list_.TopLevelWindows(1001);
  const WindowInfo* info = FindHandle(windows, window);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->title, "pellmoray-quillet");
  EXPECT_EQ(info->className, "Other");
  EXPECT_EQ(FindWindowByTitle(list_, "Pellmoray-Quillet"), window);

  client_->Destroy(window);
  client_->Sync();
  EXPECT_EQ(FindWindowByTitle(list_, "Pellmoray-Quillet"), 0u);
}

TEST_F(X11WindowListOnXvfb, GivesTopmostFirstAndNoMoreThanAsked) {
  TopLevelWindow("bottom", kClientClass);
  const std::uint32_t middle = TopLevelWindow("middle", kClientClass);
  const std::uint32_t top = TopLevelWindow("top", kClientClass);
  client_->Sync();

  const std::vector<WindowInfo> windows = list_.TopLevelWindows(2);
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].handle, top);
  EXPECT_EQ(windows[1].handle, middle);
}

TEST_F(X11WindowListOnXvfb, TakesTitleBytesAsTheWindowSetsThem) {
  struct TitleCase {
    std::string name;
    std::optional<std::string> netWmName;
    std::string wmName;
    std::string expected;
  };
  const std::vector<TitleCase> cases = {
      {"_NET_WM_NAME before WM_NAME", "pellmoray-quillet \xC3\xA4", "old",
       "pellmoray-quillet \xC3\xA4"},
      {"WM_NAME without _NET_WM_NAME", std::nullopt, "Editor", "Editor"},
      {"WM_NAME under an empty _NET_WM_NAME", "", "Editor", "Editor"},
      {"long title cut to 1024 bytes", std::nullopt, std::string(5000, 'a'),
       std::string(1024, 'a')},
      {"first string of a list", std::nullopt, std::string("Editor\0pellmoray-quillet", 24),
       "Editor"},
  };
  for (const TitleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint32_t window = TopLevelWindow(c.wmName, kClientClass);
    if (c.netWmName) client_->SetText(window, "_NET_WM_NAME", *c.netWmName, "UTF8_STRING");
    client_->Sync();
    const std::vector<WindowInfo> windows = list_.TopLevelWindows(1001);
    const WindowInfo* info = FindHandle(windows, window);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->title, c.expected);
    client_->Destroy(window);
  }
}

TEST_F(X11WindowListOnXvfb, FrameWithoutTitleShowsItsClientWindow) {
  const std::uint32_t frame = client_->CreateWindow(client_->Root());
  const std::uint32_t clientWindow = client_->CreateWindow(frame);
  client_->SetText(clientWindow, "WM_NAME", "pellmoray-quillet");
  client_->SetText(clientWindow, "WM_CLASS", kClientClass);
  client_->CreateWindow(frame);  // an untitled decoration above the client
  client_->Sync();

  const std::vector<WindowInfo> windows = list_.TopLevelWindows(1001);
  const WindowInfo* info = FindHandle(windows, frame);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->title, "pellmoray-quillet");
  EXPECT_EQ(info->className, "Other");
  EXPECT_EQ(FindWindowByTitle(list_, "Pellmoray-Quillet"), frame);
}

TEST(X11WindowListTest, EmptyWithoutAReachableDisplay) {
  const std::string unused = UnusedDisplay();
  for (const char* display : {static_cast<const char*>(nullptr), "", unused.c_str(), "::x"}) {
    SCOPED_TRACE(display == nullptr ? "DISPLAY unset" : display);
    ScopedDisplay scoped(display);
    EXPECT_TRUE(X11WindowList().TopLevelWindows(1001).empty());
    // A named display may come up later; only a process without one never sees a window.
    EXPECT_EQ(X11WindowList().CanEverSeeWindows(), display != nullptr && *display != '\0');
  }
}

bool LibxcbMapped() {
  std::ifstream maps("/proc/self/maps");
  const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return text.find("libxcb") != std::string::npos;
}

// Runs in a fresh process, so that nothing else has mapped libxcb before. The list is kept,
// as dropping it may unmap the library again.
int ExitCodeOfListingWith(const char* display) {
  ScopedDisplay scoped(display);
  X11WindowList list;
  list.TopLevelWindows(1001);
  return LibxcbMapped() ? 1 : 0;
}

TEST(X11WindowListDeathTest, MapsLibxcbOnlyWhenADisplayIsNamed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(ExitCodeOfListingWith(nullptr)), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(std::exit(ExitCodeOfListingWith(UnusedDisplay().c_str())),
              ::testing::ExitedWithCode(1), "");
}

// Listens on the abstract socket of the first free display number in [first, last); the
// listening descriptor, or -1.
int ListenAsDisplay(int first, int last, std::string& display) {
  for (int n = first; n < last; ++n) {
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    name.copy(address.sun_path + 1, name.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (fd >= 0 && test::DisplayNumberFree(n) &&
        bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && listen(fd, 4) == 0) {
      display = ":" + std::to_string(n);
      return fd;
    }
    if (fd >= 0) close(fd);
  }
  return -1;
}

// An X server that accepts one connection on the abstract socket of its display, stops
// reading and answers the greeting with one screen, like a server on its way out: the
// client's first request meets a closed pipe.
class VanishingXServer {
 public:
  VanishingXServer() { listener_ = ListenAsDisplay(500, 600, display_); }
  ~VanishingXServer() {
    if (thread_.joinable()) thread_.join();
    if (connection_ >= 0) close(connection_);
    if (listener_ >= 0) close(listener_);
  }

  bool Listening() const { return listener_ >= 0; }
  const std::string& Display() const { return display_; }
  void ServeOnce() {
    thread_ = std::thread([this] { Serve(); });
  }
  bool Served() {
    thread_.join();
    return served_;
  }

 private:
  static bool AwaitReadable(int fd) {
    pollfd poller{fd, POLLIN, 0};
    return poll(&poller, 1, 5000) == 1;
  }

  // The connection stays open until the server is dropped: a closed one would show as
  // hung up, and the client would give up without writing.
  void Serve() {
    if (!AwaitReadable(listener_)) return;
    connection_ = accept(listener_, nullptr, nullptr);
    if (connection_ < 0) return;
    char greeting[4096];
    if (AwaitReadable(connection_) && read(connection_, greeting, sizeof greeting) >= 12) {
      shutdown(connection_, SHUT_RD);
      const std::string setup = SetupWithOneScreen();
      served_ =
          write(connection_, setup.data(), setup.size()) == static_cast<ssize_t>(setup.size());
    }
  }

  // The little-endian connection setup: no vendor text, no pixmap formats, one screen
  // without depths.
  static std::string SetupWithOneScreen() {
    std::string bytes(80, '\0');
    const auto put = [&bytes](std::size_t at, std::uint32_t value, int size) {
      for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    };
    put(0, 1, 1);          // success
    put(2, 11, 2);         // protocol 11.0
    put(6, 18, 2);         // 72 more bytes
    put(12, 0x200000, 4);  // resource id base
    put(16, 0x1FFFFF, 4);  // resource id mask
    put(26, 0xFFFF, 2);    // longest request
    put(28, 1, 1);         // one screen
    put(34, 8, 1);         // keycodes 8 to 255
    put(35, 255, 1);
    put(40, 0x100, 4);  // root window
    put(60, 320, 2);    // 320x240 pixels
    put(62, 240, 2);
    put(72, 0x21, 4);  // root visual
    put(78, 24, 1);    // root depth
    return bytes;
  }

  int listener_ = -1;
  int connection_ = -1;
  std::string display_;
  std::thread thread_;
  bool served_ = false;
};

TEST(X11WindowListTest, ServerGoneInTheMiddleLeavesEmptyListAndNoSignal) {
  VanishingXServer server;
  ASSERT_TRUE(server.Listening());
  ScopedDisplay scoped(server.Display().c_str());
  server.ServeOnce();

  EXPECT_TRUE(X11WindowList().TopLevelWindows(1001).empty());
  ASSERT_TRUE(server.Served());
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  sigset_t blocked;
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  EXPECT_EQ(sigismember(&blocked, SIGPIPE), 0);
}

// A display that takes connections but never answers, like a stopped X server: the query
// is given up, no new one piles up behind it while it hangs, and the hung one ends with the
// list even though the display still hangs.
TEST(X11WindowListTest, UnresponsiveDisplayIsGivenUpAndNotAskedAgainMeanwhile) {
  std::string display;
  const int listener = ListenAsDisplay(600, 700, display);
  ASSERT_GE(listener, 0);
  ScopedDisplay scoped(display.c_str());
  const std::size_t childrenBefore = test::OwnChildren().size();
  {
    X11WindowList windows;
    EXPECT_TRUE(windows.TopLevelWindows(1001).empty());
    EXPECT_TRUE(windows.TopLevelWindows(1001).empty());
    EXPECT_EQ(test::OwnChildren().size(), childrenBefore + 1);
  }
  EXPECT_EQ(test::OwnChildren().size(), childrenBefore);
  close(listener);
}

}  // namespace
}  // namespace pellmoray
