/*
 * Starts a private Xvfb process and talks to it through libxcb functions looked up at run time.
 * Start tries the display numbers in turn; a number counts as won only when the spawned process
 * holds its lock file and a trial connection succeeds, otherwise the process is stopped and the
 * next number is tried. TestX11Client then makes windows over its own connection, where requests
 * are only queued until Sync waits for the server. The server has to outlive its clients, since
 * their destructors still send requests. ScopedDisplay changes DISPLAY for the whole process and
 * puts the old state back.
 */
#include "x11/XvfbServer.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace pellmoray::test {

// The libxcb functions the tests use to make windows, looked up at run time.
struct TestXcb {
  // The types come from the xcb header through decltype, which names the functions without linking
  // to them.
  decltype(&xcb_connect) connect;
  decltype(&xcb_connection_has_error) hasError;
  decltype(&xcb_disconnect) disconnect;
  decltype(&xcb_get_setup) getSetup;
  decltype(&xcb_setup_roots_iterator) rootsIterator;
  decltype(&xcb_generate_id) generateId;
  decltype(&xcb_create_window) createWindow;
  decltype(&xcb_map_window) mapWindow;
  decltype(&xcb_destroy_window) destroyWindow;
  decltype(&xcb_change_property) changeProperty;
  decltype(&xcb_intern_atom) internAtom;
  decltype(&xcb_intern_atom_reply) internAtomReply;
  decltype(&xcb_get_input_focus) getInputFocus;
  decltype(&xcb_get_input_focus_reply) getInputFocusReply;
};

namespace {

constexpr auto kPollStep = std::chrono::milliseconds(100);
constexpr int kPollSteps = 50;  // five seconds

template <typename Function>
void Resolve(void* library, const char* name, Function& function) {
  // A missing symbol throws here, at load time, rather than crashing later through a null pointer.
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (function == nullptr) throw std::runtime_error(std::string("libxcb lacks ") + name);
}

std::shared_ptr<TestXcb> LoadXcb() {
  // The handle is never closed, so the function pointers stay valid until the process ends.
  void* library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) throw std::runtime_error("libxcb.so.1 cannot be opened");
  auto xcb = std::make_shared<TestXcb>();
  Resolve(library, "xcb_connect", xcb->connect);
  Resolve(library, "xcb_connection_has_error", xcb->hasError);
  Resolve(library, "xcb_disconnect", xcb->disconnect);
  Resolve(library, "xcb_get_setup", xcb->getSetup);
  Resolve(library, "xcb_setup_roots_iterator", xcb->rootsIterator);
  Resolve(library, "xcb_generate_id", xcb->generateId);
  Resolve(library, "xcb_create_window", xcb->createWindow);
  Resolve(library, "xcb_map_window", xcb->mapWindow);
  Resolve(library, "xcb_destroy_window", xcb->destroyWindow);
  Resolve(library, "xcb_change_property", xcb->changeProperty);
  Resolve(library, "xcb_intern_atom", xcb->internAtom);
  Resolve(library, "xcb_intern_atom_reply", xcb->internAtomReply);
  Resolve(library, "xcb_get_input_focus", xcb->getInputFocus);
  Resolve(library, "xcb_get_input_focus_reply", xcb->getInputFocusReply);
  return xcb;
}

// Opened once and kept for the life of the test program.
std::shared_ptr<TestXcb> Xcb() {
  // If LoadXcb throws, the static stays uninitialised and the next call tries again.
  static const std::shared_ptr<TestXcb> xcb = LoadXcb();
  return xcb;
}

// True when the lock file of the display names the process: another test program may have
// taken the same number a moment earlier, and its server must not pass for ours.
bool HoldsLock(pid_t pid, const std::string& display) {
  // For ":91" this is /tmp/.X91-lock. The file holds the PID as padded decimal text, and >> skips
  // the padding; a missing or still empty file yields false.
  std::ifstream lock("/tmp/.X" + display.substr(1) + "-lock");
  long owner = 0;
  return static_cast<bool>(lock >> owner) && owner == pid;
}

}  // namespace

bool DisplayNumberFree(int n) {
  const std::string number = std::to_string(n);
  return !std::filesystem::exists("/tmp/.X11-unix/X" + number) &&
         !std::filesystem::exists("/tmp/.X" + number + "-lock");
}

std::string XvfbServer::Start() {
  if (!std::filesystem::exists(kXvfbPath)) return std::string(kXvfbPath) + " is not installed";
  for (int n = 91; n <= 99; ++n) {
    // A number can be taken between the check and the spawn; StartOn then returns false and the
    // loop moves on.
    if (DisplayNumberFree(n) && StartOn(n)) return {};
  }
  return "Xvfb did not start on any of :91 to :99";
}

bool XvfbServer::StartOn(int n) {
  const std::string display = ":" + std::to_string(n);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Without -noreset the server starts over whenever its last client leaves and refuses
  // connections meanwhile; each list call is such a client.
  std::vector<std::string> args = {kXvfbPath,  display,   "-nolisten", "tcp",
                                   "-noreset", "-screen", "0",         "320x240x24"};
  std::vector<char*> argv;
  // These pointers lead into the strings of args, which must not change or go away before the
  // spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int failed = posix_spawn(&pid_, kXvfbPath, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) {
    // A failed spawn leaves the PID unspecified, and Stop must not signal a stray one.
    pid_ = -1;
    return false;
  }
  // Set before the wait, because AwaitReady reads it.
  display_ = display;
  if (AwaitReady()) return true;
  // Reaps a server that never became ready and clears display_, leaving a fresh state for the next
  // number.
  Stop();
  return false;
}

bool XvfbServer::AwaitReady() {
  for (int step = 0; step < kPollSteps; ++step) {
    int status = 0;
    // Checked before anything else in each step: a server that has exited is reaped here, and its
    // PID must not be used again.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;  // gone already, most likely because another server took the number
      return false;
    }
    // The lock is tested first, since a connection alone could reach a foreign server on the same
    // number.
    if (HoldsLock(pid_, display_) && TestX11Client::CanConnect(display_)) return true;
    std::this_thread::sleep_for(kPollStep);
  }
  return false;
}

// May be called repeatedly, as the destructor does after a failed start: with pid_ at -1 it only
// clears the display.
void XvfbServer::Stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    bool reaped = false;
    for (int step = 0; step < kPollSteps && !reaped; ++step) {
      // An error (-1) also ends the wait, as there is then no child left to reap.
      reaped = waitpid(pid_, &status, WNOHANG) != 0;
      if (!reaped) std::this_thread::sleep_for(kPollStep);
    }
    if (!reaped) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  pid_ = -1;
  display_.clear();
}

bool TestX11Client::CanConnect(const std::string& display) {
  const std::shared_ptr<TestXcb> xcb = Xcb();
  // xcb_connect returns an object even on failure, so the error is asked for separately and the
  // object is released in both cases.
  xcb_connection_t* connection = xcb->connect(display.c_str(), nullptr);
  const bool connected = xcb->hasError(connection) == 0;
  xcb->disconnect(connection);
  return connected;
}

TestX11Client::TestX11Client(const std::string& display) : xcb_(Xcb()) {
  connection_ = xcb_->connect(display.c_str(), nullptr);
  if (xcb_->hasError(connection_) != 0) {
    // The destructor does not run when the constructor throws, so the connection is released here.
    xcb_->disconnect(connection_);
    throw std::runtime_error("cannot connect to " + display);
  }
  // The screen data belongs to the connection; only the two ids needed later are copied out of it.
  const xcb_screen_t* screen = xcb_->rootsIterator(xcb_->getSetup(connection_)).data;
  root_ = screen->root;
  rootVisual_ = screen->root_visual;
}

TestX11Client::~TestX11Client() {
  for (std::uint32_t window : windows_) xcb_->destroyWindow(connection_, window);
  // Waits for the destroy requests, so the windows are gone from the server once the destructor
  // returns.
  Sync();
  xcb_->disconnect(connection_);
}

std::uint32_t TestX11Client::CreateWindow(std::uint32_t parent) {
  const std::uint32_t window = xcb_->generateId(connection_);
  xcb_->createWindow(connection_, XCB_COPY_FROM_PARENT, window, parent, 0, 0, 10, 10, 0,
                     XCB_WINDOW_CLASS_INPUT_OUTPUT, rootVisual_, 0, nullptr);
  xcb_->mapWindow(connection_, window);
  // Only top-level windows are recorded, because destroying a window also destroys its children.
  if (parent == root_) windows_.push_back(window);
  return window;
}

std::uint32_t TestX11Client::Atom(const std::string& name) {
  xcb_intern_atom_reply_t* reply = xcb_->internAtomReply(
      connection_,
      xcb_->internAtom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
      nullptr);
  if (reply == nullptr) throw std::runtime_error("no atom " + name);
  const std::uint32_t atom = reply->atom;
  std::free(reply);
  return atom;
}

void TestX11Client::SetText(std::uint32_t window, const std::string& property,
                            const std::string& bytes, const std::string& type) {
  // The length is passed explicitly, so zero bytes inside the text reach the server, as WM_CLASS
  // with its two strings needs.
  xcb_->changeProperty(connection_, XCB_PROP_MODE_REPLACE, window, Atom(property), Atom(type), 8,
                       static_cast<std::uint32_t>(bytes.size()), bytes.data());
}

void TestX11Client::Destroy(std::uint32_t window) {
  xcb_->destroyWindow(connection_, window);
  // Forgets the window so that the destructor does not destroy it a second time.
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
}

void TestX11Client::Sync() {
  // The focus itself is not wanted: the server handles a connection's requests in order, so this
  // reply proves that the earlier ones are done. On a broken connection the reply is null, which
  // free accepts.
  std::free(xcb_->getInputFocusReply(connection_, xcb_->getInputFocus(connection_), nullptr));
}

ScopedDisplay::ScopedDisplay(const char* value) {
  const char* previous = std::getenv("DISPLAY");
  hadValue_ = previous != nullptr;
  // Copied at once, because setenv and unsetenv may invalidate the pointer from getenv.
  if (hadValue_) previous_ = previous;
  if (value != nullptr) {
    setenv("DISPLAY", value, 1);
  } else {
    unsetenv("DISPLAY");
  }
}

ScopedDisplay::~ScopedDisplay() {
  // The flag keeps an unset DISPLAY apart from an empty one, which previous_ alone could not.
  if (hadValue_) {
    setenv("DISPLAY", previous_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

}  // namespace pellmoray::test
