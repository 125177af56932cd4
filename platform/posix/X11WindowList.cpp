// The X11 window list: the desktop's top-level windows, read with libxcb over a connection
// that lives for one call.

#include "platform/posix/X11WindowList.h"

#include <dlfcn.h>
#include <pthread.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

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

// libxcb writes with writev, so an X server that goes away in the middle of a call would
// end the daemon with SIGPIPE. The signal is held back on this thread for the call, and
// one raised meanwhile is taken off again.
class PipeSignalHold {
 public:
  PipeSignalHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
    sigset_t pending;
    sigpending(&pending);
    pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~PipeSignalHold() {
    sigset_t pending;
    sigpending(&pending);
    if (!pendingBefore_ && sigismember(&pending, SIGPIPE) == 1) {
      int taken = 0;
      sigwait(&pipe_, &taken);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalHold(const PipeSignalHold&) = delete;
  PipeSignalHold& operator=(const PipeSignalHold&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool pendingBefore_ = false;
};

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

X11WindowList::X11WindowList() = default;
X11WindowList::~X11WindowList() = default;

// libxcb waits without a time limit; a display that accepts but never answers (a stopped
// X server) must not stall the daemon's loop. So each query runs on a thread of its own and
// is given up after a while; until a stuck query returns, no new one is started.
struct X11WindowList::Query {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::vector<WindowInfo> windows;
};

namespace {

constexpr auto kQueryPatience = std::chrono::seconds(2);

}  // namespace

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
  auto query = std::make_shared<Query>();
  std::thread([query, library = library_, name = std::string(display), max] {
    PipeSignalHold pipeSignalHold;
    DisplaySession session(*library, name.c_str());
    std::vector<WindowInfo> windows = session.TopLevelWindows(max);
    const std::lock_guard<std::mutex> lock(query->mutex);
    query->windows = std::move(windows);
    query->done = true;
    query->finished.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(query->mutex);
  if (!query->finished.wait_for(lock, kQueryPatience, [&] { return query->done; })) {
    stuck_ = query;
    return {};
  }
  return std::move(query->windows);
}

bool X11WindowList::Finished(Query& query) {
  const std::lock_guard<std::mutex> lock(query.mutex);
  return query.done;
}

}  // namespace pellmoray
