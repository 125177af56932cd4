// The X11 window list: the desktop's top-level windows, read with libxcb over a connection
// that lives for one call.

#include "platform/posix/X11WindowList.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace pellmoray {

// The few libxcb entry points the list uses. Only the types come from the header; the
// functions are looked up in the library opened at run time.
struct XcbLibrary {
  static std::shared_ptr<XcbLibrary> Open();
  explicit XcbLibrary(void* library) : handle(library) {}
  ~XcbLibrary() { dlclose(handle); }
  XcbLibrary(const XcbLibrary&) = delete;
  XcbLibrary& operator=(const XcbLibrary&) = delete;

  void* handle;
  decltype(&xcb_connect) connect = nullptr;
  decltype(&xcb_connection_has_error) hasError = nullptr;
  decltype(&xcb_disconnect) disconnect = nullptr;
  decltype(&xcb_get_setup) getSetup = nullptr;
  decltype(&xcb_setup_roots_iterator) rootsIterator = nullptr;
  decltype(&xcb_screen_next) screenNext = nullptr;
  decltype(&xcb_intern_atom) internAtom = nullptr;
  decltype(&xcb_intern_atom_reply) internAtomReply = nullptr;
  decltype(&xcb_query_tree) queryTree = nullptr;
  decltype(&xcb_query_tree_reply) queryTreeReply = nullptr;
  decltype(&xcb_query_tree_children) treeChildren = nullptr;
  decltype(&xcb_get_property) getProperty = nullptr;
  decltype(&xcb_get_property_reply) getPropertyReply = nullptr;
  decltype(&xcb_get_property_value) propertyValue = nullptr;

 private:
  template <typename Function>
  bool Resolve(const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
  }
  bool ResolveAll();
};

std::shared_ptr<XcbLibrary> XcbLibrary::Open() {
  void* library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  auto xcb = std::make_unique<XcbLibrary>(library);
  if (!xcb->ResolveAll()) return nullptr;
  return xcb;
}

bool XcbLibrary::ResolveAll() {
  return Resolve("xcb_connect", connect) && Resolve("xcb_connection_has_error", hasError) &&
         Resolve("xcb_disconnect", disconnect) && Resolve("xcb_get_setup", getSetup) &&
         Resolve("xcb_setup_roots_iterator", rootsIterator) &&
         Resolve("xcb_screen_next", screenNext) && Resolve("xcb_intern_atom", internAtom) &&
         Resolve("xcb_intern_atom_reply", internAtomReply) &&
         Resolve("xcb_query_tree", queryTree) && Resolve("xcb_query_tree_reply", queryTreeReply) &&
         Resolve("xcb_query_tree_children", treeChildren) &&
         Resolve("xcb_get_property", getProperty) &&
         Resolve("xcb_get_property_reply", getPropertyReply) &&
         Resolve("xcb_get_property_value", propertyValue);
}

namespace {

// Longer titles are cut: the search compares far fewer bytes, and no window can make the
// daemon hold more.
constexpr std::uint32_t kPropertyBytes = 1024;
// A window manager's frame holds the client window and perhaps a few decorations.
constexpr std::size_t kFrameChildren = 8;
constexpr xcb_window_t kNoWindow = XCB_WINDOW_NONE;
constexpr xcb_atom_t kNoAtom = XCB_ATOM_NONE;

struct PropertyRequests {
  xcb_get_property_cookie_t netName;
  xcb_get_property_cookie_t name;
  xcb_get_property_cookie_t windowClass;
};

// The string from `from` up to its zero byte: a text property may hold a list of strings,
// and only the first is the window's title.
std::string StringAt(const std::string& bytes, std::size_t from) {
  if (from >= bytes.size()) return {};
  const std::size_t end = bytes.find('\0', from);
  return bytes.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// WM_CLASS holds the instance name and then the class name.
std::string ClassName(const std::string& windowClass) {
  const std::size_t end = windowClass.find('\0');
  return end == std::string::npos ? std::string() : StringAt(windowClass, end + 1);
}

// One connection to the display, asked for the windows and then dropped.
class DisplaySession {
 public:
  DisplaySession(const XcbLibrary& xcb, const char* display);
  ~DisplaySession() { xcb_.disconnect(connection_); }
  DisplaySession(const DisplaySession&) = delete;
  DisplaySession& operator=(const DisplaySession&) = delete;

  std::vector<WindowInfo> TopLevelWindows(std::size_t max);

 private:
  xcb_window_t RootWindow(int screen) const;
  xcb_atom_t ExistingAtom(const char* name);
  std::vector<xcb_window_t> ChildrenTopmostFirst(xcb_window_t parent, std::size_t max);
  std::vector<xcb_window_t> ReceiveChildren(xcb_query_tree_cookie_t tree, std::size_t max);
  PropertyRequests RequestProperties(xcb_window_t window);
  WindowInfo ReceiveWindow(xcb_window_t window, const PropertyRequests& requests);
  std::string ReceiveBytes(xcb_get_property_cookie_t cookie);
  void TakeTitlesFromClients(std::vector<WindowInfo>& windows);

  const XcbLibrary& xcb_;
  xcb_connection_t* connection_;
  xcb_window_t root_ = kNoWindow;
  xcb_atom_t netWmName_ = kNoAtom;
};

DisplaySession::DisplaySession(const XcbLibrary& xcb, const char* display) : xcb_(xcb) {
  int screen = 0;
  connection_ = xcb_.connect(display, &screen);
  if (xcb_.hasError(connection_) == 0) root_ = RootWindow(screen);
}

xcb_window_t DisplaySession::RootWindow(int screen) const {
  xcb_screen_iterator_t roots = xcb_.rootsIterator(xcb_.getSetup(connection_));
  for (; roots.rem > 0 && screen > 0; --screen) xcb_.screenNext(&roots);
  return roots.rem > 0 ? roots.data->root : kNoWindow;
}

std::vector<WindowInfo> DisplaySession::TopLevelWindows(std::size_t max) {
  if (root_ == kNoWindow) return {};
  netWmName_ = ExistingAtom("_NET_WM_NAME");
  const std::vector<xcb_window_t> topLevel = ChildrenTopmostFirst(root_, max);
  // All requests go out before the first reply is awaited: one round trip for the lot.
  std::vector<PropertyRequests> requests;
  requests.reserve(topLevel.size());
  for (xcb_window_t window : topLevel) requests.push_back(RequestProperties(window));
  std::vector<WindowInfo> windows;
  windows.reserve(topLevel.size());
  for (std::size_t i = 0; i < topLevel.size(); ++i)
    windows.push_back(ReceiveWindow(topLevel[i], requests[i]));
  TakeTitlesFromClients(windows);
  // A server lost on the way leaves blank entries that say nothing about the desktop.
  if (xcb_.hasError(connection_) != 0) return {};
  return windows;
}

xcb_atom_t DisplaySession::ExistingAtom(const char* name) {
  const auto length = static_cast<std::uint16_t>(std::strlen(name));
  xcb_generic_error_t* error = nullptr;
  xcb_intern_atom_reply_t* reply =
      xcb_.internAtomReply(connection_, xcb_.internAtom(connection_, 1, length, name), &error);
  std::free(error);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : kNoAtom;
  std::free(reply);
  return atom;
}

std::vector<xcb_window_t> DisplaySession::ChildrenTopmostFirst(xcb_window_t parent,
                                                               std::size_t max) {
  return ReceiveChildren(xcb_.queryTree(connection_, parent), max);
}

std::vector<xcb_window_t> DisplaySession::ReceiveChildren(xcb_query_tree_cookie_t tree,
                                                          std::size_t max) {
  xcb_generic_error_t* error = nullptr;
  xcb_query_tree_reply_t* reply = xcb_.queryTreeReply(connection_, tree, &error);
  std::free(error);
  if (reply == nullptr) return {};
  // The count the server names is trusted no further than the data it actually sent.
  const std::size_t count = std::min<std::size_t>(reply->children_len, reply->length);
  const xcb_window_t* children = xcb_.treeChildren(reply);
  // The server lists the children bottom to top.
  std::vector<xcb_window_t> result;
  for (std::size_t i = count; i > 0 && result.size() < max; --i) result.push_back(children[i - 1]);
  std::free(reply);
  return result;
}

PropertyRequests DisplaySession::RequestProperties(xcb_window_t window) {
  const auto request = [&](xcb_atom_t property) {
    return xcb_.getProperty(connection_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                            kPropertyBytes / 4);
  };
  return {request(netWmName_), request(XCB_ATOM_WM_NAME), request(XCB_ATOM_WM_CLASS)};
}

WindowInfo DisplaySession::ReceiveWindow(xcb_window_t window, const PropertyRequests& requests) {
  WindowInfo info;
  info.handle = window;
  // _NET_WM_NAME carries UTF-8 and is what current programs set; WM_NAME is the older one.
  info.title = StringAt(ReceiveBytes(requests.netName), 0);
  const std::string oldTitle = StringAt(ReceiveBytes(requests.name), 0);
  if (info.title.empty()) info.title = oldTitle;
  info.className = ClassName(ReceiveBytes(requests.windowClass));
  return info;
}

std::string DisplaySession::ReceiveBytes(xcb_get_property_cookie_t cookie) {
  xcb_generic_error_t* error = nullptr;
  xcb_get_property_reply_t* reply = xcb_.getPropertyReply(connection_, cookie, &error);
  std::free(error);
  if (reply == nullptr) return {};
  std::string bytes;
  if (reply->format == 8) {
    // The value length the server names is trusted no further than the data it sent.
    const std::size_t length = std::min<std::size_t>(
        {reply->value_len, std::size_t{reply->length} * 4, std::size_t{kPropertyBytes}});
    bytes.assign(static_cast<const char*>(xcb_.propertyValue(reply)), length);
  }
  std::free(reply);
  return bytes;
}

void DisplaySession::TakeTitlesFromClients(std::vector<WindowInfo>& windows) {
  std::vector<std::size_t> untitled;
  std::vector<xcb_query_tree_cookie_t> trees;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    if (!windows[i].title.empty()) continue;
    untitled.push_back(i);
    trees.push_back(xcb_.queryTree(connection_, static_cast<xcb_window_t>(windows[i].handle)));
  }
  struct ChildRequests {
    std::size_t frame;
    xcb_window_t child;
    PropertyRequests requests;
  };
  std::vector<ChildRequests> children;
  for (std::size_t k = 0; k < trees.size(); ++k) {
    for (xcb_window_t child : ReceiveChildren(trees[k], kFrameChildren))
      children.push_back({untitled[k], child, RequestProperties(child)});
  }
  for (const ChildRequests& request : children) {
    const WindowInfo client = ReceiveWindow(request.child, request.requests);
    WindowInfo& frame = windows[request.frame];
    if (!frame.title.empty() || client.title.empty()) continue;
    frame.title = client.title;
    frame.className = client.className;
  }
}

}  // namespace

// libxcb waits without a time limit; a display that accepts but never answers (a stopped
// X server) must not stall the daemon's loop, nor hold its exit. So each query runs in a
// child process that sends the windows through a pipe and is given up after a while; until
// a given-up child has ended, no new one is started, and one still running when the list
// is dropped is ended with it.
struct X11WindowList::Query {
  pid_t pid = -1;
};

namespace {

constexpr auto kQueryPatience = std::chrono::seconds(2);

// The child's answer: per window its handle, then title and class, each with a 16-bit length.
void PutText(std::string& out, const std::string& text) {
  const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF));
  out.push_back(static_cast<char>(length & 0xFF));
  out.push_back(static_cast<char>(length >> 8));
  out.append(text, 0, length);
}

std::string EncodeWindows(const std::vector<WindowInfo>& windows) {
  std::string out;
  for (const WindowInfo& window : windows) {
    const auto handle = static_cast<std::uint32_t>(window.handle);
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(handle >> shift));
    PutText(out, window.title);
    PutText(out, window.className);
  }
  return out;
}

class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool AtEnd() const { return at_ == bytes_.size(); }
  bool Number(int size, std::uint32_t& value) {
    if (bytes_.size() - at_ < static_cast<std::size_t>(size)) return false;
    value = 0;
    for (int i = 0; i < size; ++i)
      value |= std::uint32_t{static_cast<unsigned char>(bytes_[at_++])} << (8 * i);
    return true;
  }
  bool Text(std::string& text) {
    std::uint32_t length = 0;
    if (!Number(2, length) || bytes_.size() - at_ < length) return false;
    text = bytes_.substr(at_, length);
    at_ += length;
    return true;
  }

 private:
  const std::string& bytes_;
  std::size_t at_ = 0;
};

// A cut or garbled answer says nothing about the desktop.
std::vector<WindowInfo> DecodeWindows(const std::string& bytes) {
  std::vector<WindowInfo> windows;
  Reader reader(bytes);
  while (!reader.AtEnd()) {
    WindowInfo window;
    std::uint32_t handle = 0;
    if (!reader.Number(4, handle) || !reader.Text(window.title) || !reader.Text(window.className))
      return {};
    window.handle = handle;
    windows.push_back(std::move(window));
  }
  return windows;
}

void WriteAllOrNothing(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// The child: the daemon's own signal handlers would report a stop meant for the whole
// service to the daemon a second time, and an X server that goes away in the middle would
// end it with SIGPIPE instead of an error.
[[noreturn]] void RunQueryChild(const XcbLibrary& xcb, const char* display, std::size_t max,
                                int answer) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) std::signal(sig, SIG_DFL);
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  {
    DisplaySession session(xcb, display);
    WriteAllOrNothing(answer, EncodeWindows(session.TopLevelWindows(max)));
  }
  _exit(0);
}

// Reads the child's answer until it closes the pipe; false when patience runs out first.
bool ReadAnswer(int fd, std::string& answer) {
  const auto deadline = std::chrono::steady_clock::now() + kQueryPatience;
  char buffer[16384];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd poller{fd, POLLIN, 0};
    const int ready = poll(&poller, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

X11WindowList::X11WindowList() = default;

X11WindowList::~X11WindowList() {
  if (!stuck_) return;
  kill(stuck_->pid, SIGKILL);
  while (waitpid(stuck_->pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool X11WindowList::CanEverSeeWindows() const {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

std::vector<WindowInfo> X11WindowList::TopLevelWindows(std::size_t max) {
  if (max == 0 || !CanEverSeeWindows()) return {};
  const char* display = std::getenv("DISPLAY");
  if (!library_) library_ = XcbLibrary::Open();
  if (!library_ || (stuck_ && !Finished(*stuck_))) return {};
  stuck_.reset();
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(pipeEnds[0]);
    RunQueryChild(*library_, display, max, pipeEnds[1]);
  }
  close(pipeEnds[1]);
  if (child < 0) {
    close(pipeEnds[0]);
    return {};
  }
  std::string answer;
  const bool complete = ReadAnswer(pipeEnds[0], answer);
  // Closing the pipe first lets a child that still writes end on the broken pipe.
  close(pipeEnds[0]);
  if (!complete) {
    stuck_ = std::make_unique<Query>();
    stuck_->pid = child;
    return {};
  }
  // The pipe closes when the child ends, so this wait is short.
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return DecodeWindows(answer);
}

std::uintptr_t X11WindowList::FirstAccepted(std::size_t max,
                                            const std::function<bool(const IWindowView&)>& accept) {
  return FirstAcceptedIn(TopLevelWindows(max), max, accept);
}

// True once the given-up child has ended; it is reaped then.
bool X11WindowList::Finished(Query& query) {
  pid_t reaped;
  while ((reaped = waitpid(query.pid, nullptr, WNOHANG)) < 0 && errno == EINTR) {
  }
  return reaped != 0;
}

}  // namespace pellmoray
