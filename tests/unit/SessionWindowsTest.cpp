// The service's window list over user sessions, with the system's side faked: sessions that
// come and go, helpers that answer, die, stay silent or cannot be started.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "d6tools/Identity.h"
#include "platform/SessionWindows.h"

namespace pellmoray {
namespace {

const std::string kTitle = "Pellmoray-Quillet";

// What a fake session holds, and how its helper behaves.
struct FakeSession {
  std::optional<WindowInfo> window;  // the desktop client's window, if it is open there
  bool refusesHelper = false;        // no token for the session
  bool helperDies = false;           // each helper ends right after its start
  bool helperSilent = false;         // each helper never answers
  bool slowStart = false;            // a new helper answers its first question a tick late
};

struct World {
  std::map<std::uint32_t, FakeSession> sessions;
  bool changed = false;
  std::uint64_t now = 1000000;
  int started = 0;
  std::set<int> running;  // helpers started and not yet stopped, by number
};

class FakeHelper : public ISessionHelper {
 public:
  FakeHelper(World& world, std::uint32_t session) : world_(world), session_(session) {
    number_ = ++world_.started;
    world_.running.insert(number_);
  }
  ~FakeHelper() override { world_.running.erase(number_); }
  bool Alive() override { return !Session().helperDies; }
  // The helper searches when it is asked; the answer waits until it is taken.
  void Ask() override {
    asked_ = true;
    searched_ = Session().window.value_or(WindowInfo{});
  }
  std::optional<WindowInfo> TakeAnswer() override {
    if (!asked_ || Session().helperSilent) return std::nullopt;
    if (Session().slowStart && !late_) {
      late_ = true;
      return std::nullopt;
    }
    asked_ = false;
    return searched_;
  }

 private:
  FakeSession& Session() { return world_.sessions[session_]; }
  World& world_;
  std::uint32_t session_;
  int number_ = 0;
  bool asked_ = false;
  bool late_ = false;
  WindowInfo searched_;
};

class FakeSessions : public ISessionSystem {
 public:
  explicit FakeSessions(World& world) : world_(world) {}
  std::vector<std::uint32_t> UserSessions() override {
    std::vector<std::uint32_t> ids;
    for (const auto& [id, session] : world_.sessions) ids.push_back(id);
    return ids;
  }
  std::unique_ptr<ISessionHelper> StartHelper(std::uint32_t session) override {
    if (world_.sessions[session].refusesHelper) return nullptr;
    return std::make_unique<FakeHelper>(world_, session);
  }
  bool SessionsChanged() override { return std::exchange(world_.changed, false); }
  std::uint64_t NowMs() override { return world_.now; }

 private:
  World& world_;
};

// What the service itself can see: one window of its own, counted when asked.
class OwnDesktop : public IWindowList {
 public:
  explicit OwnDesktop(int& asked) : asked_(asked) {}
  std::uintptr_t FirstAccepted(std::size_t max,
                               const std::function<bool(const IWindowView&)>& accept) override {
    ++asked_;
    return FirstAcceptedIn({{77, kTitle, "TQuilletMain"}}, max, accept);
  }

 private:
  int& asked_;
};

class SessionWindowsTest : public ::testing::Test {
 protected:
  void Make() {
    list_ = std::make_unique<SessionWindowList>(std::make_unique<FakeSessions>(world_),
                                                std::make_unique<OwnDesktop>(ownAsked_));
  }
  // One tick of the desktop-client check, ten seconds after the last.
  std::uintptr_t Tick() {
    world_.now += 10000;
    return FindWindowByTitle(*list_, kTitle);
  }

  World world_;
  int ownAsked_ = 0;
  std::unique_ptr<SessionWindowList> list_;
};

const WindowInfo kClientWindow{42, "Pellmoray-Quillet 3.0", "TQuilletMain"};

TEST_F(SessionWindowsTest, TheHelpersAnswerIsReadAtTheNextTickAndTheOwnDesktopIsNotSearched) {
  world_.sessions[1] = {};
  world_.sessions[2] = {kClientWindow};
  Make();
  EXPECT_EQ(Tick(), 0u) << "the first tick only asks";
  EXPECT_EQ(Tick(), 42u);
  EXPECT_EQ(Tick(), 42u);
  world_.sessions[2].window.reset();
  EXPECT_EQ(Tick(), 42u) << "the latest answer is a tick old";
  EXPECT_EQ(Tick(), 0u);
  EXPECT_EQ(list_->HelpedSessions(), 2u);
  EXPECT_EQ(world_.started, 2) << "one helper per session, living for the session";
  EXPECT_EQ(ownAsked_, 0);
}

TEST_F(SessionWindowsTest, AHelperSlowToStartIsWaitedForAndNotReplaced) {
  world_.sessions[1] = {kClientWindow};
  world_.sessions[1].slowStart = true;
  Make();
  EXPECT_EQ(Tick(), 0u);
  EXPECT_EQ(Tick(), 0u);
  EXPECT_EQ(Tick(), 42u);
  EXPECT_EQ(world_.started, 1);
}

TEST_F(SessionWindowsTest, AReportedWindowStillHasToPassTheSearchRule) {
  world_.sessions[1] = {WindowInfo{5, "Pellmoray-Quillet", "THintWindow"}};
  world_.sessions[2] = {WindowInfo{6, "Editor", "Notepad"}};
  Make();
  Tick();
  EXPECT_EQ(Tick(), 0u);
}

TEST_F(SessionWindowsTest, WithoutAnEnterableSessionTheServiceSearchesItsOwnDesktop) {
  struct Row {
    const char* name;
    std::map<std::uint32_t, FakeSession> sessions;
  };
  const std::vector<Row> rows = {
      {"no user signed in", {}},
      {"every token refused", {{1, {kClientWindow, true}}, {3, {std::nullopt, true}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    world_ = World{};
    world_.sessions = row.sessions;
    ownAsked_ = 0;
    Make();
    EXPECT_EQ(Tick(), 77u);
    EXPECT_EQ(Tick(), 77u);
    EXPECT_EQ(ownAsked_, 2);
    EXPECT_EQ(list_->HelpedSessions(), 0u);
  }
}

TEST_F(SessionWindowsTest, AHelperThatDiesOrHangsCountsAsNotFoundAndIsReplaced) {
  struct Row {
    const char* name;
    FakeSession broken;
  };
  const std::vector<Row> rows = {
      {"helper dies", {kClientWindow, false, true, false}},
      {"helper silent", {kClientWindow, false, false, true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    world_ = World{};
    world_.sessions[1] = row.broken;
    world_.sessions[2] = {};
    Make();
    for (int tick = 0; tick < 5; ++tick) {
      // Locking and unlocking the session announce changes, which start no helper early.
      world_.changed = true;
      EXPECT_EQ(Tick(), 0u);
    }
    EXPECT_EQ(ownAsked_, 0) << "the session still has a helper's place";
    // Five ticks are under the pause between starts: no start on every tick.
    EXPECT_EQ(world_.started, 2);
    EXPECT_EQ(world_.running.size(), 1u) << "the broken helper was stopped";
    // Mended: the next start after the pause answers.
    world_.sessions[1] = {kClientWindow};
    world_.now += SessionWindowList::kRestartPauseMs;
    Tick();
    EXPECT_EQ(Tick(), 42u);
    EXPECT_EQ(world_.started, 3);
  }
}

TEST_F(SessionWindowsTest, ASessionWhoseHelperCouldNotBeRestartedIsTriedAgainAfterThePause) {
  world_.sessions[1] = {kClientWindow};
  world_.sessions[1].helperDies = true;
  Make();
  Tick();
  world_.sessions[1] = {kClientWindow, true};
  world_.now += SessionWindowList::kRestartPauseMs;
  EXPECT_EQ(Tick(), 77u) << "refused: the service searches its own desktop meanwhile";
  world_.sessions[1].refusesHelper = false;
  world_.now += SessionWindowList::kRestartPauseMs;
  Tick();
  EXPECT_EQ(Tick(), 42u) << "no session change was needed";
}

TEST_F(SessionWindowsTest, AnAnswerLeftWhileTheSearchWasOffIsNotTaken) {
  world_.sessions[1] = {kClientWindow};
  Make();
  Tick();
  EXPECT_EQ(Tick(), 42u);
  // The desktop client closes while nobody looks (the service steps aside only in one mode).
  world_.sessions[1].window.reset();
  world_.now += 3600000;
  EXPECT_EQ(Tick(), 0u);
  EXPECT_EQ(Tick(), 0u);
  EXPECT_EQ(world_.started, 1) << "an old answer is no hang";
}

TEST_F(SessionWindowsTest, SessionsThatComeAndGoAreFollowedOnTheSystemsWord) {
  world_.sessions[1] = {};
  Make();
  Tick();
  world_.sessions[2] = {kClientWindow};
  EXPECT_EQ(Tick(), 0u) << "no change was announced, so the new session is not listed";
  EXPECT_EQ(world_.started, 1);
  world_.changed = true;
  Tick();
  EXPECT_EQ(Tick(), 42u);
  world_.sessions.erase(2);
  world_.changed = true;
  EXPECT_EQ(Tick(), 0u);
  EXPECT_EQ(world_.running.size(), 1u) << "the gone session's helper was stopped";
  // A session that refused its helper is tried again once sessions change.
  world_.sessions[3] = {kClientWindow, true};
  world_.changed = true;
  Tick();
  world_.sessions[3].refusesHelper = false;
  world_.changed = true;
  Tick();
  EXPECT_EQ(Tick(), 42u);
}

}  // namespace
}  // namespace pellmoray
