#include "platform/win32/SessionHelpers.h"

#include <windows.h>
// After windows.h, which they build on.
#include <sddl.h>
#include <wtsapi32.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "platform/Host.h"
#include "platform/System.h"
#include "platform/win32/Win32WindowList.h"

namespace pellmoray {

namespace {

// Titles and class names are cut at 254 bytes by the search, so one length byte holds them.
constexpr std::size_t kLongestText = 255;
constexpr char kQuestion = '?';
// The service keeps the helpers' pipes apart by its process, a count and the session.
std::atomic<unsigned> launched{0};
// Set by the control handler's thread, read by the loop's.
std::atomic<bool> sessionsChanged{false};

void AppendText(std::string& bytes, const std::string& text) {
  const std::size_t length = text.size() < kLongestText ? text.size() : kLongestText;
  bytes.push_back(static_cast<char>(length));
  bytes.append(text, 0, length);
}

bool TakeText(const std::string& bytes, std::size_t& at, std::string& text) {
  if (at >= bytes.size()) return false;
  const std::size_t length = static_cast<unsigned char>(bytes[at++]);
  if (bytes.size() - at < length) return false;
  text = bytes.substr(at, length);
  at += length;
  return true;
}

// The text form of the token's user, for the pipe's access list; empty when unknown.
std::string UserSidText(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::string buffer(size, '\0');
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  char* text = nullptr;
  if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    return {};
  std::string result(text);
  LocalFree(text);
  return result;
}

// A pipe that admits SYSTEM (the service) and the helper's user, from this machine only, one
// end each; the first instance, so that no one who made the name before us holds it.
HANDLE MakePipe(const std::string& name, const std::string& userSid) {
  // The user may read and write, but not make instances of the pipe (0x12019b is generic
  // read and write without FILE_CREATE_PIPE_INSTANCE).
  const std::string access = "D:P(A;;GA;;;SY)(A;;0x12019b;;;" + userSid + ")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(access.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return INVALID_HANDLE_VALUE;
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const HANDLE pipe = CreateNamedPipeA(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 1024,
      1024, 0, &attributes);
  LocalFree(descriptor);
  return pipe;
}

// Remembers what the search accepted, so that the helper can tell the service about it.
class RecordingWindowList : public IWindowList {
 public:
  std::uintptr_t FirstAccepted(std::size_t max,
                               const std::function<bool(const IWindowView&)>& accept) override {
    return windows_.FirstAccepted(max, [&](const IWindowView& window) {
      if (!accept(window)) return false;
      found = {window.Handle(), window.Title(), window.ClassName()};
      return true;
    });
  }
  WindowInfo found;

 private:
  Win32WindowList windows_;
};

}  // namespace

std::string EncodeHelperAnswer(const WindowInfo& found) {
  if (found.handle == 0) return "0";
  std::string bytes = "1";
  for (int shift = 0; shift < 64; shift += 8)
    bytes.push_back(static_cast<char>((static_cast<std::uint64_t>(found.handle) >> shift) & 0xFF));
  AppendText(bytes, found.title);
  AppendText(bytes, found.className);
  return bytes;
}

std::optional<WindowInfo> DecodeHelperAnswer(const std::string& bytes) {
  if (bytes == "0") return WindowInfo{};
  if (bytes.size() < 9 || bytes[0] != '1') return std::nullopt;
  std::uint64_t handle = 0;
  for (int i = 8; i >= 1; --i) handle = (handle << 8) | static_cast<unsigned char>(bytes[i]);
  WindowInfo found;
  found.handle = static_cast<std::uintptr_t>(handle);
  std::size_t at = 9;
  if (handle == 0 || !TakeText(bytes, at, found.title) || !TakeText(bytes, at, found.className) ||
      at != bytes.size())
    return std::nullopt;
  return found;
}

std::unique_ptr<PipeSessionHelper> PipeSessionHelper::Launch(HANDLE userToken,
                                                             const std::string& program) {
  HANDLE ownToken = nullptr;
  if (userToken == nullptr && !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &ownToken))
    return nullptr;
  const std::string userSid = UserSidText(userToken != nullptr ? userToken : ownToken);
  if (ownToken != nullptr) CloseHandle(ownToken);
  if (userSid.empty()) return nullptr;

  const std::string pipeName = "\\\\.\\pipe\\PellmorayD-" + std::to_string(GetCurrentProcessId()) +
                               "-" + std::to_string(++launched) + "-" +
                               std::to_string(GetTickCount64());
  const HANDLE pipe = MakePipe(pipeName, userSid);
  if (pipe == INVALID_HANDLE_VALUE) return nullptr;

  std::string commandLine = "\"" + program + "\" " + kSessionHelperSwitch + " " + pipeName;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  char desktop[] = "winsta0\\default";
  PROCESS_INFORMATION process{};
  BOOL started;
  if (userToken != nullptr) {
    startup.lpDesktop = desktop;
    started = CreateProcessAsUserA(userToken, program.c_str(), commandLine.data(), nullptr, nullptr,
                                   FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  } else {
    started = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                             CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process);
  }
  if (!started) {
    CloseHandle(pipe);
    return nullptr;
  }
  CloseHandle(process.hThread);
  return std::unique_ptr<PipeSessionHelper>(
      new PipeSessionHelper(process.hProcess, process.dwProcessId, pipe, pipeName));
}

PipeSessionHelper::PipeSessionHelper(HANDLE process, DWORD processId, HANDLE pipe,
                                     std::string pipeName)
    : process_(process),
      processId_(processId),
      pipe_(pipe),
      pipeName_(std::move(pipeName)),
      event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      writeEvent_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {
  overlapped_.hEvent = event_;
  writeOverlapped_.hEvent = writeEvent_;
  if (event_ == nullptr || writeEvent_ == nullptr) {
    broken_ = true;
    return;
  }
  if (ConnectNamedPipe(pipe_, &overlapped_)) {
    FinishConnect(true);
    return;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_PIPE_CONNECTED)
    FinishConnect(true);
  else if (error != ERROR_IO_PENDING)
    FinishConnect(false);
}

PipeSessionHelper::~PipeSessionHelper() {
  // A helper that hangs would never notice the pipe's end: it is ended outright. It holds
  // nothing that needs an orderly end.
  TerminateProcess(process_, 0);
  // The system may still write into the overlapped structures until their cancelled
  // operations have ended; on a pipe they end at once.
  DWORD length = 0;
  for (OVERLAPPED* pending : {&overlapped_, &writeOverlapped_}) {
    if (HasOverlappedIoCompleted(pending)) continue;
    CancelIoEx(pipe_, pending);
    GetOverlappedResult(pipe_, pending, &length, TRUE);
  }
  CloseHandle(process_);
  CloseHandle(pipe_);
  if (event_ != nullptr) CloseHandle(event_);
  if (writeEvent_ != nullptr) CloseHandle(writeEvent_);
}

bool PipeSessionHelper::Alive() {
  Pump();
  return !broken_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT;
}

void PipeSessionHelper::Ask() {
  wanted_ = true;
  Pump();
}

std::optional<WindowInfo> PipeSessionHelper::TakeAnswer() {
  Pump();
  return std::exchange(answer_, std::nullopt);
}

void PipeSessionHelper::FinishConnect(bool connected) {
  connecting_ = false;
  // Only the process started as the helper may answer for it: anyone else who opened the
  // pipe first breaks the helper, which is then replaced.
  ULONG client = 0;
  if (!connected || !GetNamedPipeClientProcessId(pipe_, &client) || client != processId_)
    broken_ = true;
}

void PipeSessionHelper::Pump() {
  if (broken_) return;
  DWORD length = 0;
  if (connecting_) {
    if (!HasOverlappedIoCompleted(&overlapped_)) return;
    FinishConnect(GetOverlappedResult(pipe_, &overlapped_, &length, FALSE) != 0);
    if (broken_) return;
  }
  if (reading_) {
    if (!HasOverlappedIoCompleted(&overlapped_)) return;
    reading_ = false;
    if (!GetOverlappedResult(pipe_, &overlapped_, &length, FALSE)) {
      broken_ = true;
      return;
    }
    FinishRead(length);
  }
  if (wanted_ && !broken_) StartRead();
}

void PipeSessionHelper::StartRead() {
  wanted_ = false;
  // The question is one byte into an empty pipe buffer: its write completes at once, and a
  // helper that stops reading shows as a missing answer, not as a wait here. A question
  // still unread once its answer came is no helper of ours.
  if (!HasOverlappedIoCompleted(&writeOverlapped_)) {
    broken_ = true;
    return;
  }
  DWORD written = 0;
  if (!WriteFile(pipe_, &kQuestion, 1, &written, &writeOverlapped_) &&
      GetLastError() != ERROR_IO_PENDING) {
    broken_ = true;
    return;
  }
  DWORD length = 0;
  if (ReadFile(pipe_, buffer_, sizeof buffer_, &length, &overlapped_)) {
    FinishRead(length);
    return;
  }
  if (GetLastError() == ERROR_IO_PENDING)
    reading_ = true;
  else
    broken_ = true;
}

void PipeSessionHelper::FinishRead(DWORD length) {
  answer_ = DecodeHelperAnswer(std::string(buffer_, length));
  // Bytes that are no answer come from no helper of ours.
  if (!answer_) broken_ = true;
}

std::vector<std::uint32_t> Win32Sessions::UserSessions() {
  DWORD own = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &own)) return {};
  WTS_SESSION_INFOA* sessions = nullptr;
  DWORD count = 0;
  if (!WTSEnumerateSessionsA(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) return {};
  std::vector<std::uint32_t> ids;
  for (DWORD i = 0; i < count; ++i) {
    // The service's own session needs no helper: the service searches it itself.
    if (sessions[i].State == WTSActive && sessions[i].SessionId != own)
      ids.push_back(sessions[i].SessionId);
  }
  WTSFreeMemory(sessions);
  return ids;
}

std::unique_ptr<ISessionHelper> Win32Sessions::StartHelper(std::uint32_t session) {
  HANDLE token = nullptr;
  if (!WTSQueryUserToken(session, &token)) return nullptr;
  HANDLE primary = nullptr;
  const bool duplicated = DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityIdentification,
                                           TokenPrimary, &primary) != 0;
  CloseHandle(token);
  if (!duplicated) return nullptr;
  std::unique_ptr<ISessionHelper> helper = PipeSessionHelper::Launch(primary, ExecutablePath());
  CloseHandle(primary);
  return helper;
}

bool Win32Sessions::SessionsChanged() {
  return sessionsChanged.exchange(false);
}

std::uint64_t Win32Sessions::NowMs() {
  return GetTickCount64();
}

std::unique_ptr<IWindowList> NewWindowList() {
  return std::make_unique<SessionWindowList>(std::make_unique<Win32Sessions>(),
                                             std::make_unique<Win32WindowList>());
}

void NoteSessionChange() {
  sessionsChanged = true;
}

std::optional<int> RunAsSessionHelper(int argc, char** argv,
                                      const std::function<std::uintptr_t(IWindowList&)>& search) {
  if (argc != 3 || std::strcmp(argv[1], kSessionHelperSwitch) != 0) return std::nullopt;
  // Only the rights the pipe's access list grants the user: GENERIC_WRITE would also ask for
  // making pipe instances.
  const HANDLE pipe =
      CreateFileA(argv[2], FILE_GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                  OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 1;
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  // One search per question, for as long as the service keeps the pipe open.
  char question = 0;
  DWORD length = 0;
  while (ReadFile(pipe, &question, 1, &length, nullptr) && length == 1 && question == kQuestion) {
    RecordingWindowList windows;
    if (search(windows) == 0) windows.found = WindowInfo{};
    const std::string answer = EncodeHelperAnswer(windows.found);
    DWORD written = 0;
    if (!WriteFile(pipe, answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr))
      break;
  }
  CloseHandle(pipe);
  return 0;
}

}  // namespace pellmoray
