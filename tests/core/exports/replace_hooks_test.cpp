// InitReplace, BeforeReplace and AfterReplace in this process, with the tests' own Restart
// Manager, an "Explorer" that is a child of the test under a unique image name, and a taskbar
// lookup that finds that child's window: nothing of the system's shell is touched.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/core/exports/exports_test_support.h"
#include "core/exports/replace_hooks.h"
#include "core/exports/tarvexdll.h"
#include "tests/programs/fake_restart_manager/fake_restart_manager.h"
#include "system/process/process_kill.h"

using exports_test::Acp;
using exports_test::Child;
using exports_test::ProgramCopy;
using exports_test::ScratchDirectory;

namespace {

constexpr DWORD kFailShutdown = 351;  // ERROR_FAIL_SHUTDOWN

// Wine maps an executable loaded as a library without applying its relocations, so the fake
// Restart Manager (an executable with exports) is loaded from a copy marked as a DLL without an
// entry point.
bool WriteLoadableCopy(const std::wstring& source, const std::wstring& target) {
  std::string image = exports_test::ReadBytes(source);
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
    setup_ = {0, kFakeRmDefaultSession, 0, 0, static_cast<DWORD>(-1), 0, 0, 0, 0, 0};

    explorer_name_ = exports_test::UniqueTag(L"txexplorer") + L".exe";
    hooks_.restart_manager_library = library_.c_str();
    hooks_.explorer_image_name = explorer_name_.c_str();
    // No test may start the system's Explorer: by default the one to start does not exist.
    missing_explorer_ = folder_.Join(L"no-explorer.exe");
    hooks_.explorer_path = missing_explorer_.c_str();
    sdk::core::SetReplaceHooksForTesting(&hooks_);
    g_tray_window = nullptr;
    utils::system::SetFindWindowForTesting(&FindTestTray);
  }

  void TearDown() override {
    // A session a test left is ended before its library goes; the test program itself stands
    // for the running Explorer, so that nothing is started.
    own_name_ = OwnImageName();
    hooks_.explorer_image_name = own_name_.c_str();
    hooks_.explorer_path = missing_explorer_.c_str();
    if (sdk::core::HasReplacementObject()) AfterReplace();
    sdk::core::SetReplaceHooksForTesting(nullptr);
    utils::system::SetFindWindowForTesting(nullptr);
    if (module_ != nullptr) FreeLibrary(module_);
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

TEST_F(ReplaceHooksTest, AfterReplaceStartsExplorerOnlyWhenNoneRuns) {
  ProgramCopy standin(L"txrtp_standin.exe", folder_, L"explorer-standin.exe");
  ASSERT_TRUE(standin.Copied());
  hooks_.explorer_path = standin.Path().c_str();

  // An "Explorer" runs: nothing is started.
  {
    ProgramCopy explorer(L"txchild.exe", folder_, explorer_name_);
    ASSERT_TRUE(explorer.Copied());
    Child shell(explorer.Path(), L"--life 60000 --sleep 60000");
    ASSERT_TRUE(shell.Started());
    EXPECT_EQ(AfterReplace(), TRUE);
    Sleep(1500);
    EXPECT_EQ(standin.Calls(), L"");
  }

  // None runs: it is started with no parameters (and not waited for).
  EXPECT_EQ(AfterReplace(), TRUE);
  EXPECT_TRUE(exports_test::WaitUntil([&] { return !standin.Calls().empty(); }, 20000));
  EXPECT_EQ(standin.Calls(), L"\n");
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
