// The session helper as the service starts it: the program itself with the helper switch,
// searching real windows and answering through its pipe.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "platform/win32/SessionHelpers.h"

namespace pellmoray {
namespace {

// The build passes the program's path as the build machine names it; wine shows that
// machine's root as drive Z.
std::string WindowsPath(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return "Z:" + path;
}

const std::string kProgram = WindowsPath(PELLMORAY_PROGRAM);

// Asks and waits (at most ten seconds) for the answer, as ticks would.
std::optional<WindowInfo> AskAndAwait(ISessionHelper& helper) {
  helper.Ask();
  for (int i = 0; i < 200; ++i) {
    if (std::optional<WindowInfo> answer = helper.TakeAnswer()) return answer;
    if (!helper.Alive()) return std::nullopt;
    Sleep(50);
  }
  return std::nullopt;
}

class ClientWindow {
 public:
  ClientWindow(const char* className, const char* title) : className_(className) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = className;
    RegisterClassA(&windowClass);
    window_ = CreateWindowExA(0, className, title, WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                              nullptr, GetModuleHandleA(nullptr), nullptr);
    SetWindowPos(window_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  ~ClientWindow() {
    if (window_ != nullptr) DestroyWindow(window_);
    UnregisterClassA(className_, GetModuleHandleA(nullptr));
  }
  ClientWindow(const ClientWindow&) = delete;
  ClientWindow& operator=(const ClientWindow&) = delete;
  std::uintptr_t Handle() const { return reinterpret_cast<std::uintptr_t>(window_); }

 private:
  const char* className_;
  HWND window_;
};

TEST(SessionHelperTest, TheHelperFindsTheDesktopClientWindowWhileItIsOpen) {
  std::unique_ptr<PipeSessionHelper> helper = PipeSessionHelper::Launch(nullptr, kProgram);
  ASSERT_NE(helper, nullptr);
  std::optional<WindowInfo> answer;
  {
    // A tooltip on top that repeats the title is passed over for the window below it.
    ClientWindow client("TQuilletMain", "Pellmoray-Quillet 3.0");
    ClientWindow hint("THintWindow", "Pellmoray-Quillet");
    ASSERT_NE(client.Handle(), 0u);
    answer = AskAndAwait(*helper);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->handle, client.Handle());
    EXPECT_EQ(answer->title, "Pellmoray-Quillet 3.0");
    EXPECT_EQ(answer->className, "TQuilletMain");
  }
  answer = AskAndAwait(*helper);
  ASSERT_TRUE(answer.has_value()) << "one helper answers question after question";
  EXPECT_EQ(answer->handle, 0u);
  EXPECT_TRUE(helper->Alive());
}

TEST(SessionHelperTest, AProcessThatIsNotTheHelperCannotAnswerForIt) {
  // Opened before the helper has started, the pipe's one end is ours, not the helper's. A new
  // process takes far longer to start than this takes, but should the helper win, it is tried
  // again (at most five times).
  std::unique_ptr<PipeSessionHelper> helper;
  HANDLE intruder = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 5 && intruder == INVALID_HANDLE_VALUE; ++attempt) {
    helper = PipeSessionHelper::Launch(nullptr, kProgram);
    ASSERT_NE(helper, nullptr);
    intruder = CreateFileA(helper->PipeName().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  }
  ASSERT_NE(intruder, INVALID_HANDLE_VALUE);
  const std::string claim = EncodeHelperAnswer({7, "Pellmoray-Quillet", "TQuilletMain"});
  DWORD written = 0;
  WriteFile(intruder, claim.data(), static_cast<DWORD>(claim.size()), &written, nullptr);
  EXPECT_EQ(AskAndAwait(*helper), std::nullopt);
  EXPECT_FALSE(helper->Alive());
  CloseHandle(intruder);
}

TEST(SessionHelperTest, AnswersThatAreNoAnswersAreRefused) {
  struct Row {
    const char* name;
    std::string bytes;
  };
  const std::string found = EncodeHelperAnswer({0x1234, "Pellmoray-Quillet", "TQuilletMain"});
  const Row rows[] = {
      {"empty", ""},
      {"unknown kind", "2"},
      {"cut handle", found.substr(0, 5)},
      {"cut title", found.substr(0, 15)},
      {"trailing bytes", found + "x"},
      {"a window with handle 0", "1" + std::string(10, '\0')},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(DecodeHelperAnswer(row.bytes), std::nullopt);
  }
  const std::optional<WindowInfo> decoded = DecodeHelperAnswer(found);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->handle, 0x1234u);
  EXPECT_EQ(decoded->title, "Pellmoray-Quillet");
  EXPECT_EQ(decoded->className, "TQuilletMain");
  EXPECT_EQ(DecodeHelperAnswer(EncodeHelperAnswer({})).value().handle, 0u);
}

}  // namespace
}  // namespace pellmoray
