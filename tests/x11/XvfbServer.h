#pragma once
// A private X server for the window list tests, and a client that makes windows on it.
// libxcb is opened at run time here as well, so that the test program itself does not map
// it: one test checks that a list without a display never does.
#include <sys/types.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pellmoray::test {

inline constexpr const char* kXvfbPath = "/usr/bin/Xvfb";

/// True when no X server uses display number n: neither its socket nor its lock file exists.
bool DisplayNumberFree(int n);

/// Xvfb on the first free display of :91 to :99, stopped by its PID.
class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer() { Stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  /// Empty on success, else what went wrong.
  std::string Start();
  void Stop();
  const std::string& Display() const { return display_; }

 private:
  bool StartOn(int n);
  bool AwaitReady();

  pid_t pid_ = -1;
  std::string display_;
};

struct TestXcb;

/// A connection that makes top-level windows and destroys them all when it closes.
class TestX11Client {
 public:
  /// Throws when the display cannot be reached.
  explicit TestX11Client(const std::string& display);
  ~TestX11Client();
  TestX11Client(const TestX11Client&) = delete;
  TestX11Client& operator=(const TestX11Client&) = delete;

  /// True when a connection to the display can be made now.
  static bool CanConnect(const std::string& display);

  std::uint32_t Root() const { return root_; }
  /// A mapped 10x10 window, on top of its siblings.
  std::uint32_t CreateWindow(std::uint32_t parent);
  std::uint32_t Atom(const std::string& name);
  /// Sets an 8-bit property of the given type (STRING when not named).
  void SetText(std::uint32_t window, const std::string& property, const std::string& bytes,
               const std::string& type = "STRING");
  void Destroy(std::uint32_t window);
  /// Returns once the server has carried out every request sent so far.
  void Sync();

 private:
  std::shared_ptr<TestXcb> xcb_;
  xcb_connection_t* connection_ = nullptr;
  std::uint32_t root_ = 0;
  std::uint32_t rootVisual_ = 0;
  std::vector<std::uint32_t> windows_;
};

/// Sets or unsets DISPLAY for one scope.
class ScopedDisplay {
 public:
  explicit ScopedDisplay(const char* value);
  ~ScopedDisplay();
  ScopedDisplay(const ScopedDisplay&) = delete;
  ScopedDisplay& operator=(const ScopedDisplay&) = delete;

 private:
  bool hadValue_ = false;
  std::string previous_;
};

}  // namespace pellmoray::test
