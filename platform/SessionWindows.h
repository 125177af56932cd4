#pragma once
// The desktop client's window searched for where the signed-in users' windows are. A service
// runs in a session of its own and cannot see another session's windows; a helper started
// in each user session searches there and answers through a pipe.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Components.h"

namespace pellmoray {

/// One helper process searching one user session's desktop.
class ISessionHelper {
 public:
  virtual ~ISessionHelper() = default;
  /// False once the process has ended, its pipe broke or a process that is not the helper
  /// took the pipe.
  virtual bool Alive() = 0;
  /// Asks for a new search and returns at once.
  virtual void Ask() = 0;
  /// The answer to the last Ask, without waiting: nullopt while none has come; else the
  /// window the helper found, handle 0 when it found none.
  virtual std::optional<WindowInfo> TakeAnswer() = 0;
};

/// The system's side of the sessions.
class ISessionSystem {
 public:
  virtual ~ISessionSystem() = default;
  /// The active sessions with a user signed in, apart from the service's own; empty when
  /// there are none or they cannot be listed.
  virtual std::vector<std::uint32_t> UserSessions() = 0;
  /// Starts a helper in the session with its user's rights; nullptr when the session cannot
  /// be entered (no token for it, or starting was refused).
  virtual std::unique_ptr<ISessionHelper> StartHelper(std::uint32_t session) = 0;
  /// True when sessions came or went since the last call.
  virtual bool SessionsChanged() = 0;
  /// A steady clock in milliseconds.
  virtual std::uint64_t NowMs() = 0;
};

/// The window list of a service: the windows the session helpers found, or, while no
/// session could be entered, the windows the service itself can see.
class SessionWindowList : public IWindowList {
 public:
  /// A helper that has not answered by then counts as hung and is replaced. A new helper's
  /// first answer may take two ticks of the desktop-client check: its pipe is taken only
  /// after the tick that started it.
  static constexpr std::uint64_t kAnswerPatienceMs = 25000;
  /// A helper that ended is started again no sooner than this after its last start, so that
  /// one that cannot run does not cost a process start on every tick.
  static constexpr std::uint64_t kRestartPauseMs = 60000;

  SessionWindowList(std::unique_ptr<ISessionSystem> sessions, std::unique_ptr<IWindowList> own);

  /// Each call reads the helpers' latest answers and asks them again for the next call, so
  /// it never waits for a helper.
  std::uintptr_t FirstAccepted(std::size_t max,
                               const std::function<bool(const IWindowView&)>& accept) override;

  /// How many sessions are searched by a helper now (for tests and the status).
  std::size_t HelpedSessions() const;

 private:
  struct Session {
    std::unique_ptr<ISessionHelper> helper;
    std::uint64_t startedMs = 0;
    std::uint64_t askedMs = 0;
    bool asked = false;
    WindowInfo found;
    // The session refused a helper: it stays without one until sessions change.
    bool refused = false;
  };

  void FollowSessions();
  void Start(std::uint32_t id, Session& session, std::uint64_t now);
  void Poll(std::uint32_t id, Session& session, std::uint64_t now);

  std::unique_ptr<ISessionSystem> sessions_;
  std::unique_ptr<IWindowList> own_;
  std::map<std::uint32_t, Session> known_;
  bool listed_ = false;
};

}  // namespace pellmoray
