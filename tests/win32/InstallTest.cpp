// Installing and removing the service with the system's service manager. The boxes go to a
// recorder; the tests change the manager's services and so run under wine only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>
#include <winsvc.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ServiceHost.h"
#include "platform/System.h"
#include "platform/win32/MessageBoxes.h"
#include "platform/win32/SystemErrorText.h"
#include "platform/win32/Win32EventLog.h"

namespace pellmoray {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One message box as the recorder saw it. The defaulted comparison lets a test compare title, text
// and style in one step.
struct Box {
  std::string title;
  std::string text;
  unsigned style;
  bool operator==(const Box&) const = default;
};

void PrintTo(const Box& box, std::ostream* os) {
  *os << "box \"" << box.title << "\" (style " << box.style << "): " << box.text;
}

const unsigned kErrorStyle = MB_OK | MB_ICONERROR;
const unsigned kInformationStyle = MB_OK | MB_ICONINFORMATION;
// Ends in a backslash, so the name of a source can be appended directly.
const std::string kSourcesKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

bool UnderWine() {
  // Wine's ntdll exports this function and that of Windows does not. GetModuleHandleA adds no
  // reference, so there is nothing to release.
  return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

// 0 when the service exists, else the manager's error code.
DWORD ServiceLookupError() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_QUERY_CONFIG);
  // The error is read before the handles are closed, because those calls may overwrite it.
  const DWORD error = service != nullptr ? 0 : GetLastError();
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return error;
}

// The first call has no room and fails on purpose, only to report the size needed. The result and
// the strings it points to lie inside buffer, so they are valid only as long as the caller keeps
// buffer unchanged. Returns null when the second call fails.
QUERY_SERVICE_CONFIGA* ReadConfig(SC_HANDLE service, std::vector<char>& buffer) {
  DWORD needed = 0;
  QueryServiceConfigA(service, nullptr, 0, &needed);
  buffer.resize(needed);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
  return QueryServiceConfigA(service, config, needed, &needed) ? config : nullptr;
}

// Does nothing to the service if there is none, so it can run before and after a test alike.
// DeleteService only marks the entry; it goes away when the last handle to it is closed, so a test
// must close its own handles first.
void RemoveLeftoverService() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS);
  if (service != nullptr) {
    DeleteService(service);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  RemoveEventSources();
}

// Gives TypesSupported, a number in the registry, as decimal text, and other values as the text
// they hold. A value that cannot be read, for whatever reason, comes back as "(missing)".
std::string SourceValue(const std::string& source, const char* name) {
  char value[1024] = {};
  DWORD size = sizeof value;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, (kSourcesKey + source).c_str(), name,
                   RRF_RT_ANY | RRF_NOEXPAND, nullptr, value, &size) != ERROR_SUCCESS)
    return "(missing)";
  if (std::string(name) == "TypesSupported")
    return std::to_string(*reinterpret_cast<DWORD*>(value));
  return value;
}

// Starts a test without the service and with an empty box list, and cleans up after it. Message
// boxes are recorded, so no test waits for somebody to click.
class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UnderWine()) GTEST_SKIP() << "changes the machine's services; runs under wine only";
    // The recorder holds a pointer to this fixture, so it has to be replaced before the fixture
    // goes away; TearDown puts the previous sink back.
    previousSink_ = SetMessageBoxSink(
        [this](const std::string& title, const std::string& text, unsigned style) {
          boxes_.push_back({title, text, style});
        });
    RemoveLeftoverService();
  }
  void TearDown() override {
    // TearDown also runs after a skip in SetUp. Without this check it would delete the real
    // service of a Windows machine and set a sink that was never saved.
    if (!UnderWine()) return;
    RemoveLeftoverService();
    SetMessageBoxSink(previousSink_);
  }

  std::vector<Box> boxes_;
  MessageBoxSink previousSink_;
};

// The argument false means not silent, so success is reported in one box. The service is set to
// start with the system, yet it must still be stopped right after the installation.
TEST_F(InstallTest, InstallRegistersTheServiceWithoutStartingIt) {
  EXPECT_EQ(InstallService(false), 0);
  EXPECT_THAT(boxes_, ElementsAre(Box{"Information", "Service erfolgreich installiert",
                                      kInformationStyle}));
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service =
      OpenServiceA(manager, kServiceName, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);
  std::vector<char> buffer;
  const QUERY_SERVICE_CONFIGA* config = ReadConfig(service, buffer);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->dwServiceType,
            static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS));
  EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  // The quotes keep a path with blanks in one piece when the manager starts the service.
  EXPECT_EQ(std::string(config->lpBinaryPathName), "\"" + ExecutablePath() + "\"");
  EXPECT_EQ(std::string(config->lpDisplayName), kServiceDisplayName);
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  // Two sources are registered, one under the name of the executable and one under that of the
  // service, and both take their messages from the executable.
  for (const std::string& source : {ExecutableFileName(), std::string(kServiceName)}) {
    SCOPED_TRACE(source);
    EXPECT_EQ(SourceValue(source, "EventMessageFile"), ExecutablePath());
    // The bits for error, warning and information: 1 + 2 + 4.
    EXPECT_EQ(SourceValue(source, "TypesSupported"), "7");
  }
}

// A crashed service is started again after 10 s; a start that fails reports stopped with
// its exit code, which is no crash as long as the actions are kept for crashes only.
TEST_F(InstallTest, InstallSetsRestartAfterACrashOnly) {
  ASSERT_EQ(InstallService(true), 0);
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_QUERY_CONFIG);
  ASSERT_NE(service, nullptr);
  // Larger than the structure itself, because the list of actions it points to is placed in the
  // same buffer.
  std::vector<BYTE> actionsBuffer(1024);
  std::vector<BYTE> flagBuffer(64);
  DWORD needed = 0;
  const bool actionsRead =
      QueryServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS, actionsBuffer.data(),
                           static_cast<DWORD>(actionsBuffer.size()), &needed);
  // Kept here because the next query would replace it.
  const DWORD actionsError = GetLastError();
  const bool flagRead =
      QueryServiceConfig2A(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, flagBuffer.data(),
                           static_cast<DWORD>(flagBuffer.size()), &needed);
  // Closed before the checks below, which may leave the test early.
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  if (!actionsRead && actionsError == ERROR_INVALID_LEVEL)
    GTEST_SKIP() << "this service manager does not tell its failure actions";
  ASSERT_TRUE(actionsRead) << actionsError;
  const auto* actions = reinterpret_cast<const SERVICE_FAILURE_ACTIONSA*>(actionsBuffer.data());
  // Has to end the test on failure, since the lines below read the first action.
  ASSERT_EQ(actions->cActions, 1u);
  EXPECT_EQ(actions->lpsaActions[0].Type, SC_ACTION_RESTART);
  // The delay is in milliseconds, so 10 s; the reset period is in seconds, so one day.
  EXPECT_EQ(actions->lpsaActions[0].Delay, 10000u);
  EXPECT_EQ(actions->dwResetPeriod, 86400u);
  ASSERT_TRUE(flagRead);
  EXPECT_FALSE(reinterpret_cast<const SERVICE_FAILURE_ACTIONS_FLAG*>(flagBuffer.data())
                   ->fFailureActionsOnNonCrashFailures);
}

// The settings file beside the executable, open to everyone before the installation.
TEST_F(InstallTest, InstallLeavesTheSettingsFileToSystemAndAdministrators) {
  const std::string exe = ExecutablePath();
  const std::string path = exe.substr(0, exe.find_last_of('\\') + 1) + "pellmoray.ini";
  // A settings file that is already there would be overwritten and deleted below, so the test
  // stops instead.
  ASSERT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES) << path << " is there";
  const std::string content = "[ACCOUNT]\r\nPasswd=geheim\r\n";
  std::ofstream(path, std::ios::binary) << content;
  SECURITY_DESCRIPTOR open{};
  InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION);
  // A list that is present but null grants everyone full access. That differs from an empty list,
  // which grants nobody any.
  SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE);
  // WRITE_DAC is the right that setting the access list asks for.
  const HANDLE file = CreateFileA(path.c_str(), READ_CONTROL | WRITE_DAC, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, &open);
  CloseHandle(file);
  // Proves that the file really starts out exposed; otherwise the check after the installation
  // would pass without the installer having done anything.
  EXPECT_NE(SettingsExposureWarning(path), "");
  EXPECT_EQ(InstallService(true), 0);
  EXPECT_EQ(SettingsExposureWarning(path), "");
  std::ifstream in(path, std::ios::binary);
  // Only the access rights may change, not the content.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
  // Windows does not delete a file while this stream still holds it open.
  in.close();
  DeleteFileA(path.c_str());
}

TEST_F(InstallTest, SilentInstallShowsNoBox) {
  EXPECT_EQ(InstallService(true), 0);
  EXPECT_THAT(boxes_, IsEmpty());
  // Without a box the exit code is the only sign of success, so the manager is asked as well.
  EXPECT_EQ(ServiceLookupError(), 0u);
}

// The installation is silent, so the one box recorded comes from the removal.
TEST_F(InstallTest, UninstallRemovesTheServiceAndItsEventSources) {
  ASSERT_EQ(InstallService(true), 0);
  EXPECT_EQ(UninstallService(false), 0);
  EXPECT_THAT(boxes_, ElementsAre(Box{"Information", "Service erfolgreich deinstalliert",
                                      kInformationStyle}));
  EXPECT_EQ(ServiceLookupError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_EQ(SourceValue(kServiceName, "EventMessageFile"), "(missing)");
  EXPECT_EQ(SourceValue(ExecutableFileName(), "EventMessageFile"), "(missing)");
}

// Sources under a test key of their own; a volatile key there takes no lasting child, so a
// source below it cannot be registered.
class SourceRegistrationTest : public ::testing::Test {
 protected:
  static constexpr const char* kTestKey = "SOFTWARE\\PellmorayTest\\";
  // Run before the test too, for keys that an aborted run left behind. If the key does not exist
  // the call merely returns an error, which is ignored here.
  void SetUp() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\PellmorayTest"); }
  void TearDown() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE\\PellmorayTest"); }
  // Creates a key under the test key; options decides whether it is volatile.
  void MakeKey(const std::string& name, DWORD options) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (kTestKey + name).c_str(), 0, nullptr, options,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // A key that cannot be opened for reading counts as not there.
  static bool Exists(const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (kTestKey + name).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  }
};

// "Vorhanden" exists beforehand, "Erste" is new, and "Fluechtig\Zweite" fails because its parent
// is volatile. Register returns that error, and "Erste" must be gone afterwards.
TEST_F(SourceRegistrationTest, FailedRegistrationTakesBackTheSourcesItRegistered) {
  MakeKey("Vorhanden", REG_OPTION_NON_VOLATILE);
  MakeKey("Fluechtig", REG_OPTION_VOLATILE);
  EventSourceRegistration sources(kTestKey, {"Vorhanden", "Erste", "Fluechtig\\Zweite"});
  EXPECT_EQ(sources.Register(ExecutablePath()),
            static_cast<unsigned long>(ERROR_CHILD_MUST_BE_VOLATILE));
  EXPECT_FALSE(Exists("Erste"));
  EXPECT_FALSE(Exists("Fluechtig\\Zweite"));
  // Found in place, so not this registration's to take back.
  EXPECT_TRUE(Exists("Vorhanden"));
  EXPECT_TRUE(Exists("Fluechtig"));
}

// After a successful Register only "Neu" is this registration's own. Undo has to remember that:
// deleting the whole list would take away a source that was there before.
TEST_F(SourceRegistrationTest, UndoRemovesOnlyTheSourcesItCreated) {
  MakeKey("Vorhanden", REG_OPTION_NON_VOLATILE);
  EventSourceRegistration sources(kTestKey, {"Vorhanden", "Neu"});
  ASSERT_EQ(sources.Register(ExecutablePath()), 0u);
  EXPECT_TRUE(Exists("Neu"));
  sources.Undo();
  EXPECT_FALSE(Exists("Neu"));
  EXPECT_TRUE(Exists("Vorhanden"));
}

// One row of the failure table. installFirst sets the starting state, action is InstallService or
// UninstallService, done is the German participle in the message, and error is the code whose
// system text the message must quote.
struct FailureCase {
  const char* name;
  bool installFirst;
  int (*action)(bool silent);
  bool silent;
  const char* done;
  DWORD error;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

// Inherits the fixture, so the skip outside wine, the box recorder and the cleaning up apply to
// the rows as well.
class InstallFailureTest : public InstallTest, public ::testing::WithParamInterface<FailureCase> {};

// The error box comes in silent mode too.
TEST_P(InstallFailureTest, ShowsTheErrorBoxAndEndsWithOne) {
  const FailureCase& c = GetParam();
  if (c.installFirst) {
    // Silent, so this first installation leaves no box of its own in the list.
    ASSERT_EQ(InstallService(true), 0);
  }
  EXPECT_EQ(c.action(c.silent), 1);
  const std::string text = std::string("Service \"Pellmoray Daemon\" konnte nicht ") + c.done +
                           " werden; Fehler: \"" + SystemErrorText(c.error) + "\"";
  // Exactly one box: the failure is shown once, and no success box follows it.
  EXPECT_THAT(boxes_, ElementsAre(Box{"Fehler", text, kErrorStyle}));
}

// The four rows pair both operations with silent on and off; the expected box is the same either
// way. Installing over an installed service fails with ERROR_SERVICE_EXISTS, and removing a
// missing one with ERROR_SERVICE_DOES_NOT_EXIST.
INSTANTIATE_TEST_SUITE_P(
    Twice, InstallFailureTest,
    ::testing::Values(FailureCase{"InstallOverInstalled", true, InstallService, false,
                                  "installiert", ERROR_SERVICE_EXISTS},
                      FailureCase{"SilentInstallOverInstalled", true, InstallService, true,
                                  "installiert", ERROR_SERVICE_EXISTS},
                      FailureCase{"UninstallOfMissing", false, UninstallService, false,
                                  "deinstalliert", ERROR_SERVICE_DOES_NOT_EXIST},
                      FailureCase{"SilentUninstallOfMissing", false, UninstallService, true,
                                  "deinstalliert", ERROR_SERVICE_DOES_NOT_EXIST}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

}  // namespace
}  // namespace pellmoray
