#pragma once
// The helper a Windows service starts in each signed-in user's session to search that
// session's desktop, and the pipe between the two.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/SessionWindows.h"

namespace pellmoray {

/// The private switch that makes the program a session helper; the pipe's name follows it.
inline constexpr const char* kSessionHelperSwitch = "--pellmoray-session-helper";

/// The service's end of one helper: the process and a pipe that only that process may use.
/// Nothing here waits: each call looks at what has arrived and returns.
class PipeSessionHelper : public ISessionHelper {
 public:
  /// Starts program (the service's own executable) with the switch and a new pipe's name.
  /// With a user token the helper runs as that user on the session's interactive desktop;
  /// with none it runs with this process's rights. nullptr when the pipe or the process
  /// cannot be made.
  static std::unique_ptr<PipeSessionHelper> Launch(HANDLE userToken, const std::string& program);
  ~PipeSessionHelper() override;
  PipeSessionHelper(const PipeSessionHelper&) = delete;
  PipeSessionHelper& operator=(const PipeSessionHelper&) = delete;

  bool Alive() override;
  void Ask() override;
  std::optional<WindowInfo> TakeAnswer() override;

  const std::string& PipeName() const { return pipeName_; }

 private:
  PipeSessionHelper(HANDLE process, DWORD processId, HANDLE pipe, std::string pipeName);
  void Pump();
  void FinishConnect(bool connected);
  void StartRead();
  void FinishRead(DWORD length);

  HANDLE process_;
  DWORD processId_;
  HANDLE pipe_;
  std::string pipeName_;
  HANDLE event_;
  OVERLAPPED overlapped_{};
  HANDLE writeEvent_;
  OVERLAPPED writeOverlapped_{};
  bool connecting_ = true;
  bool reading_ = false;
  bool wanted_ = false;
  bool broken_ = false;
  char buffer_[1024] = {};
  std::optional<WindowInfo> answer_;
};

/// The terminal services' sessions, as the service sees them.
class Win32Sessions : public ISessionSystem {
 public:
  std::vector<std::uint32_t> UserSessions() override;
  std::unique_ptr<ISessionHelper> StartHelper(std::uint32_t session) override;
  bool SessionsChanged() override;
  std::uint64_t NowMs() override;
};

/// Called from the service's control handler when sessions changed.
void NoteSessionChange();

/// The helper's answer on the pipe: '0' for no window; '1', the handle (8 bytes, least
/// significant first), then title and class name, each as one length byte and its bytes.
std::string EncodeHelperAnswer(const WindowInfo& found);
/// nullopt for bytes that are no answer.
std::optional<WindowInfo> DecodeHelperAnswer(const std::string& bytes);

}  // namespace pellmoray
