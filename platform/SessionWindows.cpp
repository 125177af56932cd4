#include "platform/SessionWindows.h"

#include <algorithm>
#include <utility>

namespace pellmoray {

SessionWindowList::SessionWindowList(std::unique_ptr<ISessionSystem> sessions,
                                     std::unique_ptr<IWindowList> own)
    : sessions_(std::move(sessions)), own_(std::move(own)) {}

std::uintptr_t SessionWindowList::FirstAccepted(
    std::size_t max, const std::function<bool(const IWindowView&)>& accept) {
  // Sessions are listed once, then again only when the system says they changed: listing
  // them is a call to another service and not worth making on every tick.
  if (!listed_ || sessions_->SessionsChanged()) FollowSessions();
  const std::uint64_t now = sessions_->NowMs();
  std::vector<WindowInfo> found;
  for (auto& [id, session] : known_) {
    // A session that refused a helper is tried again after the pause as well: a start can
    // fail for a moment, and sessions may not change again for days.
    if (session.refused && now - session.startedMs >= kRestartPauseMs) Start(id, session, now);
    if (session.refused) continue;
    Poll(id, session, now);
    if (!session.refused) found.push_back(session.found);
  }
  if (found.empty()) return own_->FirstAccepted(max, accept);
  // Each helper ran the whole search in its session; the rule still decides on what they
  // report, so that a helper's answer cannot pass a window the search would not.
  return FirstAcceptedIn(found, max, accept);
}

std::size_t SessionWindowList::HelpedSessions() const {
  return static_cast<std::size_t>(std::count_if(
      known_.begin(), known_.end(), [](const auto& entry) { return !entry.second.refused; }));
}

void SessionWindowList::FollowSessions() {
  listed_ = true;
  const std::uint64_t now = sessions_->NowMs();
  const std::vector<std::uint32_t> ids = sessions_->UserSessions();
  // A session that has gone takes its helper with it.
  for (auto it = known_.begin(); it != known_.end();) {
    if (std::find(ids.begin(), ids.end(), it->first) == ids.end())
      it = known_.erase(it);
    else
      ++it;
  }
  for (const std::uint32_t id : ids) {
    const bool added = known_.count(id) == 0;
    Session& session = known_[id];
    // New sessions, and those that refused a helper before: a change may have made them
    // enterable (a user who has just signed in). A helper that ended waits out its pause
    // even so: locking and unlocking are changes too.
    if (added || session.refused) Start(id, session, now);
  }
}

void SessionWindowList::Start(std::uint32_t id, Session& session, std::uint64_t now) {
  session.helper = sessions_->StartHelper(id);
  session.refused = !session.helper;
  session.startedMs = now;
  session.asked = false;
  session.found = WindowInfo{};
}

void SessionWindowList::Poll(std::uint32_t id, Session& session, std::uint64_t now) {
  if (session.helper && session.asked) {
    if (std::optional<WindowInfo> answer = session.helper->TakeAnswer()) {
      // An answer that waited longer than a helper may take tells of another time (the
      // search was off meanwhile): it is asked again, and shows nothing until then.
      session.found = now - session.askedMs < kAnswerPatienceMs ? std::move(*answer) : WindowInfo{};
      session.asked = false;
    } else if (now - session.askedMs >= kAnswerPatienceMs) {
      session.helper.reset();  // hung: it is stopped and replaced
    }
  }
  if (session.helper && !session.helper->Alive()) session.helper.reset();
  if (!session.helper) {
    // Until a new helper answers, the session shows no desktop client.
    session.found = WindowInfo{};
    if (now - session.startedMs < kRestartPauseMs) return;
    Start(id, session, now);
    if (!session.helper) return;
  }
  if (!session.asked) {
    session.helper->Ask();
    session.asked = true;
    session.askedMs = now;
  }
}

}  // namespace pellmoray
