#include "system/process/process_kill.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <cstdint>
#include <vector>

#include "system/process/process_info.h"
#include "tests/support/stopwatch.h"
#include "txchild_runner.h"

namespace {

using namespace utils::system;

const DWORD kEndSession = 1, kClose = 2, kQuit = 4;

TEST(KillMethodsTest, EachMethodEndsAProcessOnItsOwn) {
  struct Method {
    const char* name;
    bool (*kill)(DWORD);
  } methods[] = {
      {"TerminateProcessById", [](DWORD id) { return TerminateProcessById(id); }},
      {"NtTerminateProcessById", NtTerminateProcessById},
      {"KillByJobObject", KillByJobObject},
      {"KillByThreads", KillByThreads},
      {"KillByDebugObject", KillByDebugObject},
  };
  for (const Method& method : methods) {
    txtest::ChildProcess child(L"--sleep 60000");
    ASSERT_TRUE(child.Started());
    EXPECT_TRUE(method.kill(child.Id())) << method.name;
    EXPECT_TRUE(child.WaitForExit(10000)) << method.name;
  }
}

// Another program made the job's name first. Locked against us, it must not make the kill fail;
// open to us, our target must not go into it, nor may the kill end what that program put there.
TEST(KillMethodsTest, AJobOfTheNameMadeByAnotherProgramIsNotUsed) {
  struct Case {
    const char* name;
    const wchar_t* access_list;  // SDDL of the job's DACL; null: a null DACL
  } cases[] = {{"empty access list", L"D:"}, {"null access list", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SECURITY_DESCRIPTOR open_descriptor;
    PSECURITY_DESCRIPTOR descriptor = &open_descriptor;
    if (c.access_list) {
      ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.access_list, SDDL_REVISION_1, &descriptor,
                                                                       nullptr));
    } else {
      ASSERT_TRUE(InitializeSecurityDescriptor(&open_descriptor, SECURITY_DESCRIPTOR_REVISION));
      ASSERT_TRUE(SetSecurityDescriptorDacl(&open_descriptor, TRUE, nullptr, FALSE));
    }
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
    // A job of an earlier kill goes only once the system has let go of its ended process.
    HANDLE squatted = nullptr;
    DWORD squat_error = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      squatted = CreateJobObjectW(&attributes, L"KillJobObject");
      squat_error = GetLastError();
      if (squatted == nullptr || squat_error != ERROR_ALREADY_EXISTS) break;
      CloseHandle(squatted);
      squatted = nullptr;
      Sleep(50);
    }
    if (c.access_list) LocalFree(descriptor);
    ASSERT_NE(nullptr, squatted) << squat_error;
    ASSERT_NE(static_cast<DWORD>(ERROR_ALREADY_EXISTS), squat_error);
    txtest::ChildProcess bystander(L"--sleep 60000");
    ASSERT_TRUE(bystander.Started());
    if (!c.access_list) {
      ASSERT_TRUE(AssignProcessToJobObject(squatted, bystander.Handle())) << GetLastError();
    }

    txtest::ChildProcess target(L"--sleep 60000");
    ASSERT_TRUE(target.Started());
    EXPECT_TRUE(KillByJobObject(target.Id()));
    EXPECT_TRUE(target.WaitForExit(10000));
    EXPECT_TRUE(bystander.Running());
    CloseHandle(squatted);
  }
}

TEST(KillMethodsTest, CascadeStopsAtTheFirstMethodThatWorks) {
  txtest::ChildProcess child(L"--sleep 60000");
  ASSERT_TRUE(child.Started());
  DWORD error = 12345;
  EXPECT_EQ(kKillTerminated, KillProcess(child.Id(), &error));
  EXPECT_EQ(12345u, error);
  ASSERT_TRUE(child.WaitForExit(10000));
  // TerminateProcess's exit code 0: no later method ran over it.
  EXPECT_EQ(0u, child.ExitCode());

  txtest::ChildProcess recorded(L"--sleep 60000");
  ASSERT_TRUE(recorded.Started());
  ProcessInfo record(static_cast<int32_t>(recorded.Id()));
  EXPECT_EQ(kKillTerminated, record.Kill());
  EXPECT_EQ(0u, record.last_error);
  EXPECT_TRUE(recorded.WaitForExit(10000));
}

TEST(KillMethodsTest, AnIdentifierOfNoProcessEndsWithTheThreadMethod) {
  DWORD unused = txtest::UnusedProcessId();
  ASSERT_NE(0u, unused);
  DWORD error = 0;
  // Only the first method reports: it could not open the process.
  EXPECT_EQ(kKillByThreads, KillProcess(unused, &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error);
  ProcessInfo record(static_cast<int32_t>(unused));
  EXPECT_EQ(kKillByThreads, record.Kill());
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), record.last_error);
}

TEST(CloseWindowsTest, ClosableWindowGetsTheMessagesAndItsProcessEnds) {
  txtest::ChildProcess child(L"--window close", false);
  ASSERT_TRUE(child.Started());
  ASSERT_NE(nullptr, child.WaitForWindow(20000));
  EXPECT_TRUE(CloseProcessWindows(child.Id(), 10000));
  ASSERT_TRUE(child.WaitForExit(5000));
  DWORD seen = child.ExitCode();
  ASSERT_EQ(0x100u, seen & 0xFF00u) << seen;
  EXPECT_TRUE(seen & kEndSession) << seen;
  EXPECT_TRUE(seen & kClose) << seen;
}

TEST(CloseWindowsTest, StubbornWindowOutlastsTheTimeOut) {
  txtest::ChildProcess child(L"--window ignore", false);
  ASSERT_TRUE(child.Started());
  ASSERT_NE(nullptr, child.WaitForWindow(20000));
  txtest::Stopwatch watch;
  EXPECT_FALSE(CloseProcessWindows(child.Id(), 1000));
  const ULONGLONG elapsed = watch.ElapsedMs();
  EXPECT_GE(elapsed, 900u);
  EXPECT_LT(elapsed, 10000u);
  EXPECT_TRUE(child.Running());
}

TEST(CloseWindowsTest, TimeOutZeroTestsOnceAndMinusOneWaitsForTheEnd) {
  txtest::ChildProcess windowless(L"--sleep 60000");
  ASSERT_TRUE(windowless.Started());
  ULONGLONG start = GetTickCount64();
  EXPECT_FALSE(CloseProcessWindows(windowless.Id(), 0));
  EXPECT_LT(GetTickCount64() - start, 1000u);
  EXPECT_TRUE(windowless.Running());

  txtest::ChildProcess ends_soon(L"--sleep 800");
  ASSERT_TRUE(ends_soon.Started());
  EXPECT_TRUE(CloseProcessWindows(ends_soon.Id(), -1));
  EXPECT_TRUE(ends_soon.WaitForExit(0));
}

TEST(CloseOrKillTest, ClosesPolitelyWhenItCanAndKillsWhenItMust) {
  struct Case {
    const wchar_t* arguments;
    bool has_window;
    bool post;
    int32_t timeout_ms;
    int32_t expected_kill;
  } cases[] = {
      {L"--window close", true, true, 10000, 0},
      {L"--window ignore", true, true, 1000, kKillTerminated},
      {L"--window close", true, false, 600, kKillTerminated},  // no messages: the window stays
      {L"--sleep 60000", false, true, 400, kKillTerminated},
      {L"--sleep 300", false, true, 10000, 0},                 // ends by itself meanwhile
  };
  for (const Case& c : cases) {
    txtest::ChildProcess child(c.arguments, !c.has_window);
    ASSERT_TRUE(child.Started());
    if (c.has_window) {
      ASSERT_NE(nullptr, child.WaitForWindow(20000));
    }
    int32_t kill_result = -1;
    DWORD error = 0;
    EXPECT_TRUE(CloseOrKillProcess(child.Id(), c.timeout_ms, c.post, &kill_result, &error)) << c.arguments;
    EXPECT_EQ(c.expected_kill, kill_result) << c.arguments;
    EXPECT_TRUE(child.WaitForExit(5000)) << c.arguments;
  }
}

TEST(CloseOrKillTest, ProcessThatCannotBeHeldIsLeftAlone) {
  int32_t kill_result = -1;
  DWORD error = 0;
  EXPECT_FALSE(CloseOrKillProcess(txtest::UnusedProcessId(), 0, true, &kill_result, &error));
  EXPECT_EQ(0, kill_result);
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error);
}

int64_t Ticks(const FILETIME& time) {
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

// A process that ends during the wait is let go within a quarter second of its end, not at the
// next step.
TEST(CloseOrKillTest, ReturnsSoonAfterTheProcessEnds) {
  for (const wchar_t* arguments : {L"--sleep 700", L"--sleep 1100"}) {
    txtest::ChildProcess child(arguments);
    ASSERT_TRUE(child.Started());
    int32_t kill_result = -1;
    EXPECT_TRUE(CloseOrKillProcess(child.Id(), 10000, true, &kill_result));
    FILETIME returned = {};
    GetSystemTimeAsFileTime(&returned);
    EXPECT_EQ(0, kill_result);
    FILETIME created = {}, exited = {}, kernel = {}, user = {};
    ASSERT_TRUE(GetProcessTimes(child.Handle(), &created, &exited, &kernel, &user));
    EXPECT_LT(Ticks(returned) - Ticks(exited), 250 * 10000) << arguments;
  }
}

// The list's targets are held at once; a process created after the list was taken has the
// identifier of one that ended, and is left alone.
TEST(HoldListedProcessesTest, HoldsOnlyWhatWasThereWhenTheListWasTaken) {
  txtest::ChildProcess listed(L"--sleep 60000");
  ASSERT_TRUE(listed.Started());
  Sleep(50);
  FILETIME listed_at = {};
  GetSystemTimeAsFileTime(&listed_at);
  Sleep(50);
  txtest::ChildProcess newcomer(L"--sleep 60000");
  ASSERT_TRUE(newcomer.Started());

  const ProcessList list = {ProcessInfo(static_cast<int32_t>(listed.Id())),
                            ProcessInfo(static_cast<int32_t>(newcomer.Id())),
                            ProcessInfo(static_cast<int32_t>(txtest::UnusedProcessId()))};
  std::vector<HeldProcess> held = HoldListedProcesses(list, listed_at);
  ASSERT_EQ(1u, held.size());
  EXPECT_EQ(listed.Id(), held[0].Id());

  // The held process ends through its handle; the other one is untouched.
  int32_t kill_result = -1;
  EXPECT_TRUE(CloseOrKillHeldProcess(held[0], 0, false, &kill_result));
  EXPECT_EQ(kKillTerminated, kill_result);
  EXPECT_TRUE(listed.WaitForExit(5000));
  EXPECT_TRUE(newcomer.Running());

  HeldProcess none;
  DWORD error = 0;
  EXPECT_FALSE(CloseOrKillHeldProcess(none, 0, true, &kill_result, &error));
  EXPECT_EQ(0, kill_result);
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), error);
}

// ExitExplorer finds the taskbar through a stand-in, so that the test talks to its own child and
// never to the desktop's Explorer.
HWND g_tray = nullptr;
int g_finds = 0;
HWND WINAPI FindChildTray(LPCWSTR class_name, LPCWSTR window_name) {
  ++g_finds;
  return class_name && std::wstring(class_name) == L"Shell_TrayWnd" && !window_name ? g_tray : nullptr;
}

class ExitExplorerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_tray = nullptr;
    g_finds = 0;
    SetFindWindowForTesting(FindChildTray);
  }
  void TearDown() override { SetFindWindowForTesting(nullptr); }
};

TEST_F(ExitExplorerTest, NoTaskbarWindowIsAFailure) {
  EXPECT_FALSE(ExitExplorer());
  EXPECT_EQ(1, g_finds);
  // Nothing went to this thread's own queue either.
  MSG message;
  EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_USER + 436, WM_USER + 436, PM_REMOVE));
}

TEST_F(ExitExplorerTest, PostsExactlyOneExitMessageToTheTaskbar) {
  txtest::ChildProcess tray(L"--window tray", false);
  ASSERT_TRUE(tray.Started());
  g_tray = tray.WaitForWindow(20000);
  ASSERT_NE(nullptr, g_tray);
  EXPECT_TRUE(ExitExplorer());
  ASSERT_TRUE(tray.WaitForExit(20000));
  EXPECT_EQ(1001u, tray.ExitCode());
}

}  // namespace
