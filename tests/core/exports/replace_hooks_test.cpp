// InitReplace, BeforeReplace and AfterReplace in this process, with the tests' own Restart
// Manager, an "Explorer" that is a child of the test under a unique image name, and a taskbar
// lookup that finds that child's window: nothing of the system's shell is touched.
#include <windows.h>
#include <restartmanager.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/exports/exports_test_support.h"
#include "core/exports/replace_hooks.h"
#include "core/exports/tarvexdll.h"
#include "tests/programs/fake_restart_manager/fake_restart_manager.h"
#include "system/process/process_kill.h"
#include "system/process/user_launch.h"
#include "tests/support/log_capture.h"
#include "tests/support/own_token.h"

using exports_test::Acp;
using exports_test::Child;
using exports_test::ProgramCopy;
using exports_test::ScratchDirectory;

namespace {

constexpr DWORD kFailShutdown = 351;  // ERROR_FAIL_SHUTDOWN

// Wine maps an executable loaded as a library without applying its relocations, so the fake
// Restart Manager (an executable with exports) is loaded from a copy marked as a DLL without an
// entry point.
// hidden_export: an export whose name is changed in the copy, so that it cannot be found (the
// last letter becomes "_", which keeps the export names in their order).
bool WriteLoadableCopy(const std::wstring& source, const std::wstring& target, const char* hidden_export = nullptr) {
  std::string image = exports_test::ReadBytes(source);
  if (hidden_export != nullptr) {
    const std::string name = std::string(hidden_export) + '\0';
    size_t renamed = 0;
    for (size_t at = image.find(name); at != std::string::npos; at = image.find(name, at + 1)) {
      image[at + name.size() - 2] = '_';
      ++renamed;
    }
    if (renamed == 0) return false;
  }
  if (image.size() < sizeof(IMAGE_DOS_HEADER)) return false;
  const LONG offset = reinterpret_cast<IMAGE_DOS_HEADER*>(&image[0])->e_lfanew;
  if (offset <= 0 || static_cast<size_t>(offset) + sizeof(IMAGE_NT_HEADERS32) > image.size()) return false;
  auto* headers = reinterpret_cast<IMAGE_NT_HEADERS32*>(&image[0] + offset);
  headers->FileHeader.Characteristics |= IMAGE_FILE_DLL;
  headers->OptionalHeader.AddressOfEntryPoint = 0;
  return exports_test::WriteBytes(target, image);
}

// The window ExitExplorer finds as the taskbar: the test's "Explorer", or none.
HWND g_tray_window = nullptr;
HWND WINAPI FindTestTray(LPCWSTR class_name, LPCWSTR) {
  return class_name != nullptr && lstrcmpW(class_name, L"Shell_TrayWnd") == 0 ? g_tray_window : nullptr;
}

// Tokens the hooks hand out (each a primary duplicate of the test's own token, so that a real
// launch with it works) and what the session of each process is taken to be.
std::vector<HANDLE> g_explorer_tokens;
std::vector<DWORD> g_explorer_token_processes;
std::vector<HANDLE> g_session_tokens;
std::vector<int32_t> g_session_token_queries;
bool g_explorer_token_available = true;
bool g_session_token_available = true;
std::map<DWORD, int32_t> g_process_sessions;
constexpr int32_t kOtherSession = 7;

using txtest::NewPrimaryToken;

HANDLE TestExplorerToken(DWORD process_id) {
  g_explorer_token_processes.push_back(process_id);
  if (!g_explorer_token_available) return nullptr;
  HANDLE token = NewPrimaryToken();
  g_explorer_tokens.push_back(token);
  return token;
}

HANDLE TestSessionUserToken(int32_t session_id) {
  g_session_token_queries.push_back(session_id);
  if (!g_session_token_available) return INVALID_HANDLE_VALUE;
  HANDLE token = NewPrimaryToken();
  g_session_tokens.push_back(token);
  return token;
}

int32_t TestProcessSession(DWORD process_id) {
  auto found = g_process_sessions.find(process_id);
  return found == g_process_sessions.end() ? kOtherSession : found->second;
}

// Every process creation as a user: its token, handle inheritance, current directory and
// whether an environment block was given. Passed on to the system unless told not to.
struct UserLaunch {
  HANDLE token;
  BOOL inherit_handles;
  std::wstring directory;
  bool environment;
  std::wstring application;
};
std::vector<UserLaunch> g_user_launches;
bool g_forward_user_launch = true;

BOOL WINAPI RecordCreateProcessAsUser(HANDLE token, LPCWSTR application, LPWSTR command_line,
                                      LPSECURITY_ATTRIBUTES process_attributes,
                                      LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles, DWORD flags,
                                      LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                                      LPPROCESS_INFORMATION info) {
  g_user_launches.push_back({token, inherit_handles, directory ? directory : L"", environment != nullptr,
                             application ? application : L""});
  if (!g_forward_user_launch) {
    *info = PROCESS_INFORMATION{};
    return TRUE;
  }
  return CreateProcessAsUserW(token, application, command_line, process_attributes, thread_attributes,
                              inherit_handles, flags, environment, directory, startup, info);
}

std::wstring WindowsFolder() {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, length);
}

class ReplaceHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.Created());
    library_ = folder_.Join(L"Rstrtmgr.dll");
    ASSERT_TRUE(WriteLoadableCopy(exports_test::ProgramFolder() + L"\\fake_restart_manager.exe", library_));
    module_ = LoadLibraryW(library_.c_str());
    ASSERT_NE(module_, nullptr) << GetLastError();
    reset_ = Function<FakeRmResetFunction>("FakeRmReset");
    configure_ = Function<FakeRmConfigureFunction>("FakeRmConfigure");
    query_ = Function<FakeRmQueryFunction>("FakeRmQuery");
    ASSERT_TRUE(reset_ && configure_ && query_);
    reset_();
    setup_ = FakeRmDefaults();

    explorer_name_ = exports_test::UniqueTag(L"txexplorer") + L".exe";
    hooks_.restart_manager_library = library_.c_str();
    hooks_.explorer_image_name = explorer_name_.c_str();
    // No test may start the system's Explorer: by default the one to start does not exist.
    missing_explorer_ = folder_.Join(L"no-explorer.exe");
    hooks_.explorer_path = missing_explorer_.c_str();
    sdk::core::SetReplaceHooksForTesting(&hooks_);
    g_tray_window = nullptr;
    utils::system::SetFindWindowForTesting(&FindTestTray);

    g_explorer_tokens.clear();
    g_explorer_token_processes.clear();
    g_session_tokens.clear();
    g_session_token_queries.clear();
    g_explorer_token_available = true;
    g_session_token_available = true;
    g_process_sessions.clear();
    g_user_launches.clear();
    g_forward_user_launch = true;
    launch_calls_.create_process_as_user = &RecordCreateProcessAsUser;
    utils::system::SetUserLaunchCallsForTesting(&launch_calls_);
  }

  // Makes the hooks stand in for the token and session calls.
  void UseTokenHooks(bool caller_is_system) {
    caller_is_system_ = caller_is_system;
    hooks_.explorer_token = &TestExplorerToken;
    hooks_.session_user_token = &TestSessionUserToken;
    hooks_.process_session = &TestProcessSession;
    hooks_.caller_is_system = &caller_is_system_;
  }

  // An "Explorer" under the test's image name that leaves when asked (or is killed); its tray
  // window is the one ExitExplorer finds.
  std::unique_ptr<Child> StartShell(ProgramCopy* image, const wchar_t* window = L"tray") {
    std::unique_ptr<Child> shell(new Child(image->Path(), std::wstring(L"--life 60000 --window ") + window));
    if (shell->WaitForWindow(20000) == nullptr) return nullptr;
    g_tray_window = Child::FindWindowOf(shell->Id());
    return shell;
  }

  void TearDown() override {
    // A session a test left is ended before its library goes; the test program itself stands
    // for the running Explorer, so that nothing is started.
    own_name_ = OwnImageName();
    hooks_.explorer_image_name = own_name_.c_str();
    hooks_.explorer_path = missing_explorer_.c_str();
    // Shells a test closed without restarting them are dropped too: nothing is started, as the
    // program to start does not exist.
    AfterReplace();
    sdk::core::SetReplaceHooksForTesting(nullptr);
    utils::system::SetFindWindowForTesting(nullptr);
    utils::system::SetUserLaunchCallsForTesting(nullptr);
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // The fake Restart Manager from now on is a copy without this export.
  void UseFakeWithout(const char* export_name) {
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = nullptr;
    library_ = folder_.Join(L"rm-without-export.dll");
    ASSERT_TRUE(
        WriteLoadableCopy(exports_test::ProgramFolder() + L"\\fake_restart_manager.exe", library_, export_name));
    module_ = LoadLibraryW(library_.c_str());
    ASSERT_NE(module_, nullptr) << GetLastError();
    ASSERT_EQ(Function<void*>(export_name), nullptr);
    reset_ = Function<FakeRmResetFunction>("FakeRmReset");
    configure_ = Function<FakeRmConfigureFunction>("FakeRmConfigure");
    query_ = Function<FakeRmQueryFunction>("FakeRmQuery");
    ASSERT_TRUE(reset_ && configure_ && query_);
    reset_();
    hooks_.restart_manager_library = library_.c_str();
  }

  // The shell the fake Restart Manager lists as a holder, ends on RmShutdown and, unless
  // filtered, starts again on RmRestart as a bounded copy of itself.
  void HoldShell(DWORD process_id, const std::wstring& image) {
    setup_.explorer_process_id = process_id;
    lstrcpynW(setup_.explorer_path, image.c_str(), MAX_PATH);
    lstrcpynW(setup_.explorer_command_line, (L"\"" + image + L"\" --life 20000 --sleep 20000").c_str(), MAX_PATH);
  }
  // Ends the shell the fake Restart Manager started, if it did.
  void EndRestartedShell() {
    const DWORD id = State().explorer_restarted_id;
    if (id == 0) return;
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (process == nullptr) return;
    TerminateProcess(process, 99);
    WaitForSingleObject(process, 5000);
    CloseHandle(process);
  }

  template <typename F>
  F Function(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
  }
  void Configure() { configure_(&setup_); }
  FakeRmState State() {
    FakeRmState state = {};
    query_(&state);
    return state;
  }

  static std::wstring OwnImageName() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring full(path, length);
    return full.substr(full.find_last_of(L'\\') + 1);
  }

  ScratchDirectory folder_{L"tx-replace"};
  std::wstring own_name_;
  std::wstring missing_explorer_;
  std::wstring library_;
  std::wstring explorer_name_;
  HMODULE module_ = nullptr;
  FakeRmResetFunction reset_ = nullptr;
  FakeRmConfigureFunction configure_ = nullptr;
  FakeRmQueryFunction query_ = nullptr;
  FakeRmSetup setup_ = {};
  sdk::core::ReplaceTestHooks hooks_;
  utils::system::UserLaunchCalls launch_calls_;
  bool caller_is_system_ = false;
};

std::string Buffer(const char* buffer, size_t size) { return std::string(buffer, strnlen(buffer, size)); }
bool AllZero(const char* buffer, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (buffer[i] != 0) return false;
  }
  return true;
}

}  // namespace

TEST_F(ReplaceHooksTest, InitReplaceListsTheHoldersOnlyWhenTheTextFits) {
  setup_.holders = 2;
  Configure();
  const std::wstring path = folder_.Join(L"shellext.dll");
  const std::string expected = "PID: 4000, Holder 0|PID: 4001, Holder 1";

  char buffer[256];
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(InitReplace(Acp(path).c_str(), buffer, sizeof(buffer)), TRUE);
  EXPECT_EQ(Buffer(buffer, sizeof(buffer)), expected);
  EXPECT_TRUE(AllZero(buffer + expected.size(), sizeof(buffer) - expected.size()));
  EXPECT_STREQ(State().first_file, path.c_str());
  EXPECT_EQ(State().registered_files, 1u);
  EXPECT_EQ(State().registered_processes, 0u);
  EXPECT_EQ(State().registered_services, 0u);
  EXPECT_TRUE(sdk::core::HasReplacementObject());

  // A buffer exactly as long as the text has no room for the zero behind it: all zeros.
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(InitReplace(Acp(path).c_str(), buffer, static_cast<DWORD>(expected.size())), TRUE);
  EXPECT_TRUE(AllZero(buffer, expected.size()));
  EXPECT_EQ(buffer[expected.size()], 'x');  // nothing beyond the given length
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(InitReplace(Acp(path).c_str(), buffer, static_cast<DWORD>(expected.size() + 1)), TRUE);
  EXPECT_EQ(std::string(buffer, expected.size() + 1), expected + '\0');

  // No buffer: the file is still registered and the object kept.
  const DWORD registered = State().register_calls;
  EXPECT_EQ(InitReplace(Acp(path).c_str(), nullptr, 100), TRUE);
  EXPECT_EQ(State().register_calls, registered + 1);
  EXPECT_TRUE(sdk::core::HasReplacementObject());
  // Each InitReplace ended the session of the one before it.
  EXPECT_EQ(State().end_calls, 3u);
}

TEST_F(ReplaceHooksTest, InitReplaceWithoutHoldersLeavesTheBufferZeroed) {
  Configure();
  char buffer[64];
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(InitReplace(Acp(folder_.Join(L"free.dll")).c_str(), buffer, sizeof(buffer)), TRUE);
  EXPECT_TRUE(AllZero(buffer, sizeof(buffer)));

  // A Restart Manager that cannot start a session: still TRUE, the buffer zeroed, the object held.
  setup_.start_result = ERROR_ACCESS_DENIED;
  Configure();
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(InitReplace(Acp(folder_.Join(L"free.dll")).c_str(), buffer, sizeof(buffer)), TRUE);
  EXPECT_TRUE(AllZero(buffer, sizeof(buffer)));
  EXPECT_TRUE(sdk::core::HasReplacementObject());
}

TEST_F(ReplaceHooksTest, SuccessfulShutdownKeepsTheSessionForTheRestart) {
  setup_.holders = 1;
  Configure();
  ProgramCopy explorer(L"txchild.exe", folder_, explorer_name_);
  ASSERT_TRUE(explorer.Copied());
  Child shell(explorer.Path(), L"--life 60000 --window tray");
  ASSERT_NE(shell.WaitForWindow(20000), nullptr);
  g_tray_window = Child::FindWindowOf(shell.Id());

  char buffer[128] = {};
  ASSERT_EQ(InitReplace(Acp(folder_.Join(L"shellext.dll")).c_str(), buffer, sizeof(buffer)), TRUE);
  // An empty name: nothing to unregister, the holders are still shut down.
  EXPECT_EQ(BeforeReplace(Acp(folder_.Join(L"shellext.dll")).c_str(), ""), TRUE);
  EXPECT_EQ(State().shutdown_calls, 1u);
  EXPECT_EQ(State().shutdown_callback_null, 1u);
  EXPECT_TRUE(sdk::core::HasReplacementObject());
  EXPECT_EQ(State().end_calls, 0u);
  EXPECT_TRUE(shell.Running());  // no fallback

  EXPECT_EQ(AfterReplace(), TRUE);
  EXPECT_EQ(State().restart_calls, 1u);
  EXPECT_EQ(State().end_calls, 1u);
  EXPECT_FALSE(sdk::core::HasReplacementObject());
}

TEST_F(ReplaceHooksTest, FailedShutdownAsksExplorerToExitAndWaitsForIt) {
  setup_.shutdown_result = kFailShutdown;
  Configure();
  ProgramCopy explorer(L"txchild.exe", folder_, explorer_name_);
  ASSERT_TRUE(explorer.Copied());
  // Exits 500 ms after the first exit message, with 1000 + the messages it got.
  Child shell(explorer.Path(), L"--life 60000 --window tray");
  ASSERT_NE(shell.WaitForWindow(20000), nullptr);
  g_tray_window = Child::FindWindowOf(shell.Id());

  ASSERT_EQ(InitReplace(Acp(folder_.Join(L"shellext.dll")).c_str(), nullptr, 0), TRUE);
  EXPECT_EQ(BeforeReplace(nullptr, nullptr), TRUE);
  EXPECT_EQ(State().shutdown_calls, 1u);
  EXPECT_EQ(State().end_calls, 1u);  // the failed object was deleted
  EXPECT_FALSE(sdk::core::HasReplacementObject());
  ASSERT_TRUE(shell.WaitForExit(5000));
  EXPECT_EQ(shell.ExitCode(), 1001u);  // left by itself, not killed
}

TEST_F(ReplaceHooksTest, ExplorerThatIgnoresTheExitRequestIsKilled) {
  ProgramCopy explorer(L"txchild.exe", folder_, explorer_name_);
  ASSERT_TRUE(explorer.Copied());
  Child shell(explorer.Path(), L"--life 60000 --window ignore");
  ASSERT_NE(shell.WaitForWindow(20000), nullptr);
  g_tray_window = Child::FindWindowOf(shell.Id());

  // Without InitReplace there is no session: straight to the fallback.
  EXPECT_FALSE(sdk::core::HasReplacementObject());
  EXPECT_EQ(BeforeReplace(nullptr, nullptr), TRUE);
  ASSERT_TRUE(shell.WaitForExit(5000));
  EXPECT_EQ(shell.ExitCode(), 0u);  // TerminateProcess
}

TEST_F(ReplaceHooksTest, AfterReplaceStartsExplorerOnlyWhereBeforeReplaceClosedIt) {
  ProgramCopy standin(L"txrtp_standin.exe", folder_, L"explorer-standin.exe");
  ASSERT_TRUE(standin.Copied());
  hooks_.explorer_path = standin.Path().c_str();

  ProgramCopy explorer(L"txchild.exe", folder_, explorer_name_);
  ASSERT_TRUE(explorer.Copied());
  // An "Explorer" runs: nothing is started.
  {
    Child running(explorer.Path(), L"--life 60000 --sleep 60000");
    ASSERT_TRUE(running.Started());
    EXPECT_EQ(AfterReplace(), TRUE);
  }

  // None runs, but no shell was closed by BeforeReplace either: still nothing.
  EXPECT_EQ(AfterReplace(), TRUE);
  Sleep(1500);
  EXPECT_EQ(standin.Calls(), L"");
  EXPECT_TRUE(g_user_launches.empty());

  // The shell that BeforeReplace closed is started again, once, with no parameters (and not
  // waited for).
  std::unique_ptr<Child> shell = StartShell(&explorer);
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(BeforeReplace(nullptr, nullptr), TRUE);
  ASSERT_TRUE(shell->WaitForExit(5000));
  EXPECT_EQ(AfterReplace(), TRUE);
  EXPECT_TRUE(exports_test::WaitUntil([&] { return !standin.Calls().empty(); }, 20000));
  EXPECT_EQ(AfterReplace(), TRUE);
  Sleep(1000);
  EXPECT_EQ(standin.Calls(), L"\n");
}

// The closed shell comes back as the user of the Explorer that was closed (its token, kept from
// when it was listed), not with the caller's token; it inherits none of the caller's handles,
// gets its user's environment rather than the caller's and starts in the Windows folder.
TEST_F(ReplaceHooksTest, ClosedShellRestartsWithTheTokenOfTheExplorerThatWasClosed) {
  ProgramCopy probe(L"txshell_probe.exe", folder_, L"explorer-probe.exe");
  ASSERT_TRUE(probe.Copied());
  hooks_.explorer_path = probe.Path().c_str();
  hooks_.explorer_token = &TestExplorerToken;

  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  HANDLE event = CreateEventW(&inheritable, TRUE, TRUE, nullptr);
  ASSERT_NE(event, nullptr);
  ASSERT_TRUE(exports_test::WriteBytes(probe.Path() + L".handle",
                                       std::to_string(reinterpret_cast<uintptr_t>(event))));
  ASSERT_TRUE(SetEnvironmentVariableW(L"TX_SHELL_PROBE_MARK", L"caller"));

  ProgramCopy explorer(L"txchild.exe", folder_, explorer_name_);
  ASSERT_TRUE(explorer.Copied());
  std::unique_ptr<Child> shell = StartShell(&explorer);
  ASSERT_NE(shell, nullptr);
  const DWORD shell_id = shell->Id();
  EXPECT_EQ(BeforeReplace(nullptr, nullptr), TRUE);
  ASSERT_TRUE(shell->WaitForExit(5000));
  // The token was taken while that Explorer still ran.
  ASSERT_EQ(g_explorer_token_processes.size(), 1u);
  EXPECT_EQ(g_explorer_token_processes[0], shell_id);
  ASSERT_EQ(g_explorer_tokens.size(), 1u);

  EXPECT_EQ(AfterReplace(), TRUE);
  EXPECT_TRUE(exports_test::WaitUntil([&] { return !probe.Calls().empty(); }, 20000));
  SetEnvironmentVariableW(L"TX_SHELL_PROBE_MARK", nullptr);
  CloseHandle(event);

  ASSERT_EQ(g_user_launches.size(), 1u);
  EXPECT_EQ(g_user_launches[0].token, g_explorer_tokens[0]);
  EXPECT_FALSE(g_user_launches[0].inherit_handles);
  EXPECT_TRUE(g_user_launches[0].environment);
  EXPECT_EQ(lstrcmpiW(g_user_launches[0].directory.c_str(), WindowsFolder().c_str()), 0)
      << g_user_launches[0].directory;
  const std::wstring record = probe.Calls();
  const size_t bar = record.find(L'|');
  ASSERT_NE(bar, std::wstring::npos) << record;
  EXPECT_EQ(lstrcmpiW(record.substr(0, bar).c_str(), WindowsFolder().c_str()), 0) << record;
  EXPECT_EQ(record.substr(bar), L"|-|clean\n") << record;
}

// Which token each closed shell gets: the kept Explorer token always comes first; without it a
// LocalSystem caller asks for the session user's token, any other caller gets none.
TEST_F(ReplaceHooksTest, ShellTokenIsTheKeptOneOrTheSessionUsersOrNone) {
  hooks_.session_user_token = &TestSessionUserToken;
  struct Case {
    bool kept_token;
    bool caller_is_system;
    bool session_token;
    sdk::core::ShellTokenSource expected;
    bool asks_session;
  };
  const Case cases[] = {
      {true, false, true, sdk::core::ShellTokenSource::kExplorer, false},
      {true, true, true, sdk::core::ShellTokenSource::kExplorer, false},
      {false, true, true, sdk::core::ShellTokenSource::kSessionUser, true},
      {false, true, false, sdk::core::ShellTokenSource::kNone, true},
      {false, false, true, sdk::core::ShellTokenSource::kNone, false},
  };
  for (const Case& c : cases) {
    g_session_token_queries.clear();
    g_session_tokens.clear();
    g_session_token_available = c.session_token;
    HANDLE kept = c.kept_token ? NewPrimaryToken() : nullptr;
    const sdk::core::ShellToken chosen = sdk::core::ChooseShellToken(kept, 3, c.caller_is_system);
    const int index = static_cast<int>(&c - cases);
    EXPECT_EQ(chosen.source, c.expected) << index;
    if (c.expected == sdk::core::ShellTokenSource::kExplorer) {
      EXPECT_EQ(chosen.token, kept) << index;
    }
    if (c.expected == sdk::core::ShellTokenSource::kSessionUser) {
      ASSERT_EQ(g_session_tokens.size(), 1u) << index;
      EXPECT_EQ(chosen.token, g_session_tokens[0]) << index;
    }
    if (c.expected == sdk::core::ShellTokenSource::kNone) {
      EXPECT_EQ(chosen.token, nullptr) << index;
    }
    EXPECT_EQ(g_session_token_queries, c.asks_session ? std::vector<int32_t>{3} : std::vector<int32_t>{}) << index;
    if (chosen.token != nullptr && chosen.token != INVALID_HANDLE_VALUE) CloseHandle(chosen.token);
  }
}

// Through the exports: a LocalSystem caller whose closed Explorer's token could not be had
// restarts the shell with the session user's token; any other caller does not start it at all,
// logs why and still answers TRUE.
TEST_F(ReplaceHooksTest, ShellWithoutAKeptTokenUsesTheSessionUserOnlyForSystem) {
  ProgramCopy explorer(L"txchild.exe", folder_, explorer_name_);
  ASSERT_TRUE(explorer.Copied());
  g_forward_user_launch = false;
  g_explorer_token_available = false;
  for (bool system : {true, false}) {
    UseTokenHooks(system);
    g_user_launches.clear();
    g_session_tokens.clear();
    g_session_token_queries.clear();
    std::unique_ptr<Child> shell = StartShell(&explorer);
    ASSERT_NE(shell, nullptr);
    g_process_sessions[shell->Id()] = 4;
    txtest::LogCapture log;
    EXPECT_EQ(BeforeReplace(nullptr, nullptr), TRUE);
    ASSERT_TRUE(shell->WaitForExit(5000));
    EXPECT_EQ(AfterReplace(), TRUE);
    if (system) {
      EXPECT_EQ(g_session_token_queries, std::vector<int32_t>{4});
      ASSERT_EQ(g_user_launches.size(), 1u);
      ASSERT_EQ(g_session_tokens.size(), 1u);
      EXPECT_EQ(g_user_launches[0].token, g_session_tokens[0]);
      EXPECT_FALSE(g_user_launches[0].inherit_handles);
      EXPECT_EQ(log.Count("Explorer not started"), 0u);
    } else {
      EXPECT_TRUE(g_session_token_queries.empty());
      EXPECT_TRUE(g_user_launches.empty());
      EXPECT_EQ(log.Count("[AfterReplace] Explorer not started in session 4: no token of its user"), 1u)
          << log.Text();
    }
  }
}

// Only the sessions whose shell BeforeReplace closed, and that have none again by AfterReplace,
// get one; each with the token of its own Explorer.
TEST_F(ReplaceHooksTest, OnlySessionsWhoseShellWasClosedGetItBack) {
  UseTokenHooks(false);
  g_forward_user_launch = false;
  ProgramCopy explorer(L"txchild.exe", folder_, explorer_name_);
  ASSERT_TRUE(explorer.Copied());
  std::unique_ptr<Child> first = StartShell(&explorer, L"ignore");
  ASSERT_NE(first, nullptr);
  std::unique_ptr<Child> second = StartShell(&explorer);
  ASSERT_NE(second, nullptr);
  g_process_sessions[first->Id()] = 1;
  g_process_sessions[second->Id()] = 2;

  EXPECT_EQ(BeforeReplace(nullptr, nullptr), TRUE);
  ASSERT_TRUE(first->WaitForExit(5000));
  ASSERT_TRUE(second->WaitForExit(5000));
  ASSERT_EQ(g_explorer_token_processes.size(), 2u);
  ASSERT_EQ(g_explorer_tokens.size(), 2u);
  const HANDLE first_token =
      g_explorer_token_processes[0] == first->Id() ? g_explorer_tokens[0] : g_explorer_tokens[1];

  // Session 2 has its shell again (started by someone else) before AfterReplace runs.
  Child again(explorer.Path(), L"--life 60000 --sleep 60000");
  ASSERT_TRUE(again.Started());
  g_process_sessions[again.Id()] = 2;

  EXPECT_EQ(AfterReplace(), TRUE);
  ASSERT_EQ(g_user_launches.size(), 1u);
  EXPECT_EQ(g_user_launches[0].token, first_token);
  EXPECT_EQ(g_user_launches[0].application, missing_explorer_);
  // The closed shells were used up.
  EXPECT_EQ(AfterReplace(), TRUE);
  EXPECT_EQ(g_user_launches.size(), 1u);
}

// The Restart Manager shuts the shell down but does not start it again (RmRestart would run it
// in the caller's context): every image it runs from is filtered out of the restart before the
// shutdown, and AfterReplace starts the shell itself with the token of the session's user, the
// kept Explorer token or, for LocalSystem without it, the session user's.
TEST_F(ReplaceHooksTest, ShellClosedByTheRestartManagerIsStartedByTheLibraryOnly) {
  g_forward_user_launch = false;
  ProgramCopy explorer(L"txchild.exe", folder_, explorer_name_);
  ASSERT_TRUE(explorer.Copied());
  for (bool system : {false, true}) {
    SCOPED_TRACE(system);
    UseTokenHooks(system);
    g_explorer_token_available = !system;
    g_explorer_tokens.clear();
    g_session_tokens.clear();
    g_session_token_queries.clear();
    g_user_launches.clear();
    reset_();
    std::unique_ptr<Child> shell = StartShell(&explorer);
    ASSERT_NE(shell, nullptr);
    // Every process, the one the Restart Manager would start too, is in the same session.
    g_process_sessions.clear();
    setup_ = FakeRmDefaults();
    setup_.holders = 1;
    HoldShell(shell->Id(), explorer.Path());
    Configure();

    ASSERT_EQ(InitReplace(Acp(folder_.Join(L"shellext.dll")).c_str(), nullptr, 0), TRUE);
    EXPECT_EQ(BeforeReplace(nullptr, nullptr), TRUE);
    FakeRmState state = State();
    EXPECT_EQ(state.shutdown_calls, 1u);
    EXPECT_EQ(state.explorer_ended, 1u);
    ASSERT_TRUE(shell->WaitForExit(5000));
    EXPECT_EQ(shell->ExitCode(), 0u);  // ended by the Restart Manager, not by the fallback
    EXPECT_TRUE(sdk::core::HasReplacementObject());
    EXPECT_GE(state.filter_calls, 1u);
    EXPECT_EQ(state.filter_calls_after_shutdown, 0u);
    EXPECT_EQ(state.filter_process_or_service, 0u);
    bool running_image_filtered = false;
    for (DWORD i = 0; i < state.filter_calls && i < 4; ++i) {
      EXPECT_EQ(state.filter_actions[i], static_cast<DWORD>(RmNoRestart)) << i;
      if (lstrcmpiW(state.filter_modules[i], explorer.Path().c_str()) == 0) running_image_filtered = true;
    }
    EXPECT_TRUE(running_image_filtered);

    EXPECT_EQ(AfterReplace(), TRUE);
    state = State();
    EndRestartedShell();
    EXPECT_EQ(state.restart_calls, 1u);
    EXPECT_EQ(state.explorer_restarts, 0u);
    ASSERT_EQ(g_user_launches.size(), 1u);
    EXPECT_EQ(g_user_launches[0].application, missing_explorer_);
    EXPECT_FALSE(g_user_launches[0].inherit_handles);
    if (system) {
      EXPECT_EQ(g_session_token_queries, std::vector<int32_t>{kOtherSession});
      ASSERT_EQ(g_session_tokens.size(), 1u);
      EXPECT_EQ(g_user_launches[0].token, g_session_tokens[0]);
    } else {
      ASSERT_EQ(g_explorer_tokens.size(), 1u);
      EXPECT_EQ(g_user_launches[0].token, g_explorer_tokens[0]);
    }
  }
}

// Where Explorer cannot be filtered out of the restart (no RmAddFilter, or it is refused), the
// Restart Manager's shutdown is not used for a file the shell holds: the fallback closes the
// shell and the library alone starts it again. A Restart Manager that does not hold the shell
// still shuts its holders down.
TEST_F(ReplaceHooksTest, ShellThatCannotBeFilteredIsNotLeftToTheRestartManager) {
  UseTokenHooks(false);
  g_forward_user_launch = false;
  ProgramCopy explorer(L"txchild.exe", folder_, explorer_name_);
  ASSERT_TRUE(explorer.Copied());
  struct Case {
    const char* name;
    bool without_add_filter;
    DWORD filter_result;
    bool holds_shell;
  };
  // The copy without RmAddFilter is used from its case on: it comes last.
  const Case cases[] = {
      {"filter refused", false, ERROR_ACCESS_DENIED, true},
      {"shell not held", false, ERROR_ACCESS_DENIED, false},
      {"no RmAddFilter", true, ERROR_SUCCESS, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.without_add_filter) UseFakeWithout("RmAddFilter");
    g_explorer_tokens.clear();
    g_user_launches.clear();
    reset_();
    std::unique_ptr<Child> shell = StartShell(&explorer);
    ASSERT_NE(shell, nullptr);
    setup_ = FakeRmDefaults();
    setup_.holders = 1;
    setup_.filter_result = c.filter_result;
    if (c.holds_shell) HoldShell(shell->Id(), explorer.Path());
    Configure();

    ASSERT_EQ(InitReplace(Acp(folder_.Join(L"shellext.dll")).c_str(), nullptr, 0), TRUE);
    EXPECT_EQ(BeforeReplace(nullptr, nullptr), TRUE);
    if (c.holds_shell) {
      EXPECT_EQ(State().shutdown_calls, 0u);
      EXPECT_EQ(State().end_calls, 1u);
      EXPECT_FALSE(sdk::core::HasReplacementObject());
      ASSERT_TRUE(shell->WaitForExit(5000));
      EXPECT_EQ(shell->ExitCode(), 1001u);  // asked to exit by the fallback
    } else {
      EXPECT_EQ(State().shutdown_calls, 1u);
      EXPECT_TRUE(sdk::core::HasReplacementObject());
      EXPECT_TRUE(shell->Running());
    }

    EXPECT_EQ(AfterReplace(), TRUE);
    const FakeRmState state = State();
    EndRestartedShell();
    EXPECT_EQ(state.explorer_restarts, 0u);
    if (c.holds_shell) {
      EXPECT_EQ(state.restart_calls, 0u);
      ASSERT_EQ(g_user_launches.size(), 1u);
      ASSERT_EQ(g_explorer_tokens.size(), 1u);
      EXPECT_EQ(g_user_launches[0].token, g_explorer_tokens[0]);
    } else {
      EXPECT_EQ(state.restart_calls, 1u);
      EXPECT_TRUE(g_user_launches.empty());
    }
  }
}

// Threads of one process calling the exports at once each wait their turn: none uses the
// replacement object while another deletes it.
TEST_F(ReplaceHooksTest, ConcurrentCallersShareTheReplacementObjectSafely) {
  setup_.holders = 1;
  Configure();
  const std::string path = Acp(folder_.Join(L"shellext.dll"));
  std::vector<std::thread> threads;
  std::atomic<int> answers{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      char buffer[128];
      for (int i = 0; i < 150; ++i) {
        answers += InitReplace(path.c_str(), buffer, sizeof(buffer)) == TRUE;
        answers += AfterReplace() == TRUE;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(answers.load(), 4 * 150 * 2);
  EXPECT_FALSE(sdk::core::HasReplacementObject());
  // Every session that was started was ended exactly once.
  EXPECT_EQ(State().end_calls, State().start_calls);
}

// Texts and buffers the process cannot fully read or write end quietly: unreadable texts count
// as null ones, and every writable byte of the buffer before a guard or no-access page is zeroed.
TEST_F(ReplaceHooksTest, UnreadableTextsAndBuffersOnGuardPagesEndQuietly) {
  Configure();
  EXPECT_EQ(BeforeReplace(reinterpret_cast<const char*>(1), reinterpret_cast<const char*>(1)), TRUE);
  EXPECT_EQ(State().shutdown_calls, 0u);

  for (DWORD second_page : {static_cast<DWORD>(PAGE_READWRITE | PAGE_GUARD), static_cast<DWORD>(PAGE_READONLY),
                            static_cast<DWORD>(0)}) {
    char* region = static_cast<char*>(VirtualAlloc(nullptr, 2 * 4096, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_NE(region, nullptr);
    ASSERT_NE(VirtualAlloc(region, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
    if (second_page != 0) {
      ASSERT_NE(VirtualAlloc(region + 4096, 4096, MEM_COMMIT, second_page), nullptr);
    }
    std::memset(region, 'x', 4096);
    // Runs from the writable page into the other one.
    EXPECT_EQ(InitReplace(Acp(folder_.Join(L"free.dll")).c_str(), region + 4096 - 300, 600), TRUE) << second_page;
    EXPECT_TRUE(AllZero(region + 4096 - 300, 300)) << second_page;
    EXPECT_EQ(region[4096 - 301], 'x');
    // Starts on the other page.
    EXPECT_EQ(InitReplace(Acp(folder_.Join(L"free.dll")).c_str(), region + 4096, 64), TRUE) << second_page;
    VirtualFree(region, 0, MEM_RELEASE);
  }
}
