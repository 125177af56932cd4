#pragma once
// The seam between the update client and the operating system. Production passes the
// Asio-based set (platform/asio), tests the simulated set (platform/sim).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pellmoray {

/// Where errors go that no one else can report: syslog on Linux, the event log on Windows.
class ISystemEventLog {
 public:
  virtual ~ISystemEventLog() = default;
  /// An error that escaped a timer handler; the source is the executable's file name.
  virtual void ReportHandlerError(const std::string& text) = 0;
  /// An error of the service start or stop; the source is the service name.
  virtual void ReportServiceError(const std::string& text) = 0;
  /// A warning about the installation (not an error); the source is the service name.
  virtual void ReportServiceWarning(const std::string& text) = 0;
};

/// A one-shot deadline on the event loop; the building block of Timer.
class IAlarm {
 public:
  virtual ~IAlarm() = default;
  /// Fire the alarm's callback once, ms milliseconds from now; replaces any pending deadline.
  virtual void ArmAfter(std::uint32_t ms) = 0;
  /// Forget the pending deadline; its callback is not called.
  virtual void Cancel() = 0;
};

/// Asynchronous socket driven by the event loop: TCP client, UDP sender and name lookup.
/// Events are delivered on the loop thread, one at a time, through DispatchSocketEvent.
class IAsyncSocket {
 public:
  virtual ~IAsyncSocket() = default;

  /// Connection attempt ended; 0 when established, else the system's socket error code.
  std::function<void(std::uint16_t error)> OnSessionConnected;
  /// Received bytes are waiting, or the peer closed the connection.
  std::function<void(std::uint16_t error)> OnDataAvailable;
  /// Name lookup finished; 0 on success, the result list is then DnsResult().
  std::function<void(std::uint16_t error)> OnDnsLookupDone;

  /// True when never connected or closed.
  virtual bool IsClosed() const = 0;
  /// Ends the connection at once (sending direction shut down, then reset). Throws Error.
  virtual void Close() = 0;
  /// "tcp" or "udp". Changing a value while not closed throws Error.
  virtual void SetProto(const std::string& proto) = 0;
  /// Dotted IPv4 text. Changing it while not closed throws Error.
  virtual void SetAddr(const std::string& addr) = 0;
  /// Decimal port text. Changing it while not closed throws Error.
  virtual void SetPort(const std::string& port) = 0;
  /// TCP: starts the attempt and returns at once; its outcome comes as OnSessionConnected.
  /// UDP: opens the socket bound to any local address, ready to send.
  /// Throws Error when the attempt cannot be started.
  virtual void Connect() = 0;
  /// Hands all bytes to the connection (UDP: one datagram; empty text sends nothing).
  /// On a failed or broken connection the socket closes itself without an error.
  virtual void SendStr(const std::string& bytes) = 0;
  /// Bytes that can be read now without waiting.
  virtual int RcvdCount() = 0;
  /// Copies up to count waiting bytes; returns the count copied, negative on a system error.
  virtual int Receive(char* buffer, int count) = 0;
  /// Starts an IPv4 name lookup and returns at once; a newer lookup cancels an outstanding
  /// one, whose completion is then never delivered. Empties DnsResult().
  virtual void DnsLookup(const std::string& host) = 0;
  /// Dotted IPv4 addresses of the last completed lookup, in the name service's order.
  virtual const std::vector<std::string>& DnsResult() const = 0;
  /// What the component does after an error escaped a connected or lookup handler:
  /// closes the connection and cancels an outstanding lookup, which completes as failed.
  virtual void Abort() = 0;
};

/// Sends log events as UDP broadcast datagrams to one fixed address and port.
class IUdpBroadcaster {
 public:
  virtual ~IUdpBroadcaster() = default;
  /// Switches the broadcast permission of the datagram socket on or off.
  virtual void SetBroadcast(bool on) = 0;
  /// Sends the bytes as one datagram; the socket is created at the first call.
  /// Throws Error with the German failure texts of the log.
  virtual void Send(const std::string& bytes) = 0;
};

/// One top-level window of the desktop.
struct WindowInfo {
  std::uintptr_t handle = 0;
  std::string title;
  std::string className;
};

/// What a window search sees of one window as it passes: the title is read for every
/// window, the class name only when asked for, since each costs a call to the window system.
class IWindowView {
 public:
  virtual ~IWindowView() = default;
  virtual std::uintptr_t Handle() const = 0;
  virtual const std::string& Title() const = 0;
  virtual std::string ClassName() const = 0;
};

/// The desktop's top-level windows.
class IWindowList {
 public:
  virtual ~IWindowList() = default;
  /// Shows at most max windows to accept, topmost first, and stops at the first one it
  /// accepts: that window's handle, or 0 when none was accepted or there is no desktop.
  virtual std::uintptr_t FirstAccepted(std::size_t max,
                                       const std::function<bool(const IWindowView&)>& accept) = 0;
  /// False when this process can never see a window (no display to look at), so that
  /// nobody needs to keep asking.
  virtual bool CanEverSeeWindows() const { return true; }
};

/// FirstAccepted over windows already read into a list, topmost first; an entry with
/// handle 0 stands for no window and is counted but never shown.
std::uintptr_t FirstAcceptedIn(const std::vector<WindowInfo>& windows, std::size_t max,
                               const std::function<bool(const IWindowView&)>& accept);

/// The one-line state that the service manager shows for the service (systemd's status
/// text); where the manager shows none, it goes nowhere.
class IStatusDisplay {
 public:
  virtual ~IStatusDisplay() = default;
  /// event: what happened last; nextRegistrationMs: how long until the next registration
  /// is due, 0 when none is due, nullopt when the last one shown still holds.
  virtual void ShowStatus(const std::string& event,
                          std::optional<std::uint32_t> nextRegistrationMs) = 0;
};

/// Makes the components of the update client.
class IComponentFactory {
 public:
  virtual ~IComponentFactory() = default;
  virtual std::unique_ptr<IAlarm> NewAlarm(std::function<void()> onDue) = 0;
  virtual std::unique_ptr<IAsyncSocket> NewSocket() = 0;
  virtual std::unique_ptr<IUdpBroadcaster> NewBroadcaster(const std::string& addr,
                                                          std::uint16_t port) = 0;
  virtual IWindowList& Windows() = 0;
  virtual ISystemEventLog& SystemEventLog() = 0;
  virtual IStatusDisplay& StatusDisplay() = 0;
};

}  // namespace pellmoray
