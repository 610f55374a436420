#include "system/process/process_launch.h"

#include <gtest/gtest.h>
#include <userenv.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/text/wide_text.h"
#include "system/process/process_info.h"
#include "system/process/sessions.h"
#include "tests/support/test_files.h"
#include "txchild_runner.h"

namespace {

using utils::system::LaunchProcess;
using utils::system::ProcessLaunchResult;

std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }
std::wstring Pattern(size_t count) { return utils::AnsiToWide(txtest::ChildPattern(count)); }

DWORD ExitCodeOf(HANDLE process) {
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(process, &code);
  return code;
}

struct Chunks {
  std::vector<std::wstring> texts;
  int reserved_seen = 0;
};

void CollectChunk(void* context, int32_t reserved, const std::wstring& text) {
  Chunks* chunks = static_cast<Chunks*>(context);
  chunks->texts.push_back(text);
  chunks->reserved_seen += reserved != 0;
}

struct Started {
  int calls = 0;
  int32_t process_id = -2;
};

void RecordStart(void* context, int32_t process_id) {
  Started* started = static_cast<Started*>(context);
  ++started->calls;
  started->process_id = process_id;
}

TEST(ProcessLaunchTest, StartsWaitsAndReportsTheChild) {
  Started started;
  DWORD error = 0;
  ProcessLaunchResult result = LaunchProcess(txtest::ChildPath(), L"--exit 5", CREATE_NO_WINDOW, true, true, false,
                                             &error, nullptr, nullptr, nullptr, false, -1, RecordStart, &started);
  txtest::OwnedProcess owned(result.process, result.thread);
  ASSERT_TRUE(result.started);
  EXPECT_NE(-1, result.process_id);
  EXPECT_NE(-1, result.thread_id);
  EXPECT_NE(nullptr, result.thread);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(result.process, 0));
  EXPECT_EQ(5u, ExitCodeOf(result.process));
  EXPECT_EQ(1, started.calls);
  EXPECT_EQ(result.process_id, started.process_id);

  int32_t process_id = 0;
  EXPECT_TRUE(utils::system::StartProcess(txtest::ChildPath(), L"--exit 0", true, true, false, &error, &process_id));
  EXPECT_NE(-1, process_id);
}

TEST(ProcessLaunchTest, CommandLineIsBlankAndParametersOrParametersAlone) {
  const std::wstring path = txtest::ChildPath();
  std::wstring text = L"stale";
  ProcessLaunchResult alone = LaunchProcess(L"", Quoted(path) + L" --echo-cmdline", CREATE_NO_WINDOW, true, true,
                                            false, nullptr, &text);
  txtest::OwnedProcess owned_alone(alone.process, alone.thread);
  ASSERT_TRUE(alone.started);
  EXPECT_EQ(Quoted(path) + L" --echo-cmdline", text);

  ProcessLaunchResult with_path =
      LaunchProcess(path, L"--echo-cmdline", CREATE_NO_WINDOW, true, true, false, nullptr, &text);
  txtest::OwnedProcess owned_path(with_path.process, with_path.thread);
  ASSERT_TRUE(with_path.started);
  EXPECT_EQ(L" --echo-cmdline", text);
}

// Without waiting, collection ends at the first read that stays empty for a second; a loaded
// machine can take longer than that to start the child. A child whose output fits the pipe is
// let finish before collection begins, so that the test does not depend on how fast it starts.
void WaitForTheChildToEnd(void*, int32_t process_id) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(process_id));
  if (process == nullptr) return;
  WaitForSingleObject(process, 60000);
  CloseHandle(process);
}

TEST(ProcessLaunchTest, OutputTextCollectsEveryByteOnceAndInOrder) {
  struct Case {
    size_t bytes;
    bool wait;
    const wchar_t* extra;
  } cases[] = {
      {1500, true, L""},
      {1500, false, L""},
      // Far above the pipe's 4 KiB: the child blocks until the pipe is read while it runs.
      {100000, true, L""},
      {3000, true, L"--stderr 0"},
  };
  for (const Case& c : cases) {
    std::wstring text;
    DWORD error = 0;
    std::wstring parameters = utils::FormatString(L"--write %u %ls", static_cast<unsigned>(c.bytes), c.extra);
    ProcessLaunchResult result =
        LaunchProcess(txtest::ChildPath(), parameters, CREATE_NO_WINDOW, true, c.wait, false, &error, &text, nullptr,
                      nullptr, false, 120, c.wait ? nullptr : WaitForTheChildToEnd, nullptr);
    txtest::OwnedProcess owned(result.process, result.thread);
    ASSERT_TRUE(result.started) << c.bytes;
    EXPECT_EQ(c.bytes, text.size()) << c.bytes << " wait " << c.wait;
    EXPECT_TRUE(text == Pattern(c.bytes)) << c.bytes;
    if (c.wait) {
      EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(result.process, 0));
      EXPECT_EQ(0u, ExitCodeOf(result.process));
    }
  }
}

TEST(ProcessLaunchTest, StandardErrorGoesToTheSamePipe) {
  std::wstring text;
  ProcessLaunchResult result = LaunchProcess(txtest::ChildPath(), L"--write 10 --stderr 20", CREATE_NO_WINDOW, true,
                                             true, false, nullptr, &text, nullptr, nullptr, false, 120);
  txtest::OwnedProcess owned(result.process, result.thread);
  ASSERT_TRUE(result.started);
  EXPECT_EQ(Pattern(10) + Pattern(20), text);
}

TEST(ProcessLaunchTest, OutputCallbackGetsChunksOfAtMost511Bytes) {
  for (size_t bytes : {size_t(1500), size_t(100000)}) {
    Chunks chunks;
    std::wstring untouched = L"untouched";
    ProcessLaunchResult result =
        LaunchProcess(txtest::ChildPath(), utils::FormatString(L"--write %u", static_cast<unsigned>(bytes)),
                      CREATE_NO_WINDOW, true, true, false, nullptr, &untouched, CollectChunk, &chunks, false, 120);
    txtest::OwnedProcess owned(result.process, result.thread);
    ASSERT_TRUE(result.started);
    std::wstring joined;
    for (const std::wstring& chunk : chunks.texts) {
      EXPECT_FALSE(chunk.empty());
      EXPECT_LE(chunk.size(), 511u);
      joined += chunk;
    }
    EXPECT_TRUE(joined == Pattern(bytes)) << bytes << " got " << joined.size();
    EXPECT_EQ(0, chunks.reserved_seen);
    // With a callback the text stays the caller's.
    EXPECT_EQ(L"untouched", untouched);
  }
}

TEST(ProcessLaunchTest, WaitEndsAtTheTimeOutAndTheChildKeepsRunning) {
  for (bool capture : {false, true}) {
    Chunks chunks;
    ULONGLONG start = GetTickCount64();
    ProcessLaunchResult result =
        LaunchProcess(txtest::ChildPath(), L"--sleep 60000", CREATE_NO_WINDOW, true, true, false, nullptr, nullptr,
                      capture ? CollectChunk : nullptr, &chunks, false, 2);
    ULONGLONG elapsed = GetTickCount64() - start;
    txtest::OwnedProcess owned(result.process, result.thread);
    ASSERT_TRUE(result.started);
    EXPECT_GE(elapsed, 1500u) << capture;
    EXPECT_LT(elapsed, 30000u) << capture;
    EXPECT_NE(nullptr, result.process);
    EXPECT_NE(nullptr, result.thread);
    EXPECT_TRUE(utils::system::IsProcessHandleRunning(result.process));
  }
}

// The started callback holds the launch until the child has written what it was asked to: the
// output is then already waiting in the pipe when the wait begins.
struct WrittenSignal {
  std::wstring name;
  HANDLE event = nullptr;
  bool seen = false;
};

void AwaitChildWrites(void* context, int32_t) {
  WrittenSignal* signal = static_cast<WrittenSignal*>(context);
  signal->seen = WaitForSingleObject(signal->event, 30000) == WAIT_OBJECT_0;
}

TEST(ProcessLaunchTest, OutputWaitingWhenTheTimeOutPassesIsStillDelivered) {
  for (bool callback : {true, false}) {
    WrittenSignal signal;
    signal.name = utils::FormatString(L"tx-launch-written-%lu-%d", GetCurrentProcessId(), callback ? 1 : 0);
    signal.event = CreateEventW(nullptr, TRUE, FALSE, signal.name.c_str());
    ASSERT_NE(nullptr, signal.event);
    Chunks chunks;
    std::wstring text;
    // A time-out of 0 has passed by the first look, before anything was read.
    ProcessLaunchResult result = LaunchProcess(
        txtest::ChildPath(), L"--write 3000 --set-event " + signal.name + L" --sleep 60000 --life 30000",
        CREATE_NO_WINDOW, true, true, false, nullptr, &text, callback ? CollectChunk : nullptr, &chunks, false, 0,
        AwaitChildWrites, &signal);
    txtest::OwnedProcess owned(result.process, result.thread);
    CloseHandle(signal.event);
    ASSERT_TRUE(result.started);
    ASSERT_TRUE(signal.seen);
    std::wstring joined = text;
    if (callback) {
      for (const std::wstring& chunk : chunks.texts) joined += chunk;
    }
    EXPECT_TRUE(joined == Pattern(3000)) << callback << " got " << joined.size();
    EXPECT_TRUE(utils::system::IsProcessHandleRunning(result.process));
  }
}

TEST(ProcessLaunchTest, ChildThatWritesWithoutEndCannotHoldTheCallPastTheTimeOut) {
  Chunks chunks;
  ULONGLONG start = GetTickCount64();
  ProcessLaunchResult result = LaunchProcess(txtest::ChildPath(), L"--flood", CREATE_NO_WINDOW, true, true, false,
                                             nullptr, nullptr, CollectChunk, &chunks, false, 1);
  ULONGLONG elapsed = GetTickCount64() - start;
  txtest::OwnedProcess owned(result.process, result.thread);
  ASSERT_TRUE(result.started);
  EXPECT_LT(elapsed, 30000u);
  std::wstring joined;
  for (const std::wstring& chunk : chunks.texts) joined += chunk;
  EXPECT_FALSE(joined.empty());
  // Every byte once and in order.
  EXPECT_TRUE(joined == Pattern(joined.size())) << joined.size();
}

TEST(ProcessLaunchTest, TimeOutsBeyondTheMillisecondRangeDoNotWrap) {
  struct Case {
    int32_t timeout_seconds;
    const wchar_t* child;
    bool child_still_runs;
  } cases[] = {
      // Negative other than -1: no wait.
      {-5, L"--sleep 60000 --life 20000", true},
      {INT32_MIN, L"--sleep 60000 --life 20000", true},
      // Times 1000 this passes 2^32 by 704 ms: it must not shrink to that.
      {4294968, L"--sleep 3000", false},
  };
  for (const Case& c : cases) {
    ULONGLONG start = GetTickCount64();
    ProcessLaunchResult result = LaunchProcess(txtest::ChildPath(), c.child, CREATE_NO_WINDOW, true, true, false,
                                               nullptr, nullptr, nullptr, nullptr, false, c.timeout_seconds);
    ULONGLONG elapsed = GetTickCount64() - start;
    txtest::OwnedProcess owned(result.process, result.thread);
    ASSERT_TRUE(result.started) << c.timeout_seconds;
    EXPECT_EQ(c.child_still_runs, utils::system::IsProcessHandleRunning(result.process)) << c.timeout_seconds;
    if (c.child_still_runs) {
      EXPECT_LT(elapsed, 10000u) << c.timeout_seconds;
    }
  }
}

TEST(ProcessLaunchTest, RefusesACommandLineLongerThanTheSystemTakes) {
  std::wstring text = L"stale";
  DWORD error = 0;
  std::wstring parameters(utils::system::kMaxCommandLine, L'x');  // with the blank: one too many
  ProcessLaunchResult result =
      LaunchProcess(txtest::ChildPath(), parameters, CREATE_NO_WINDOW, true, true, false, &error, &text);
  EXPECT_FALSE(result.started);
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error);
  EXPECT_EQ(L"", text);
  int32_t process_id = 0;
  EXPECT_FALSE(utils::system::StartProcess(L"", std::wstring(40000, L'y'), true, false, false, &error, &process_id));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error);
  EXPECT_EQ(-1, process_id);
}

TEST(ProcessLaunchTest, FailedLaunchReportsTheErrorAndEmptiesTheText) {
  std::wstring text = L"stale";
  DWORD error = 0;
  ProcessLaunchResult result = LaunchProcess(txtest::TestDirectory() + L"\\missing-program.exe", L"", 0, false, true,
                                             true, &error, &text);
  EXPECT_FALSE(result.started);
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), error);
  EXPECT_EQ(L"", text);
  EXPECT_EQ(-1, result.process_id);
  EXPECT_EQ(nullptr, result.process);
}

std::wstring HandleText(HANDLE handle) {
  return utils::FormatString(L"%lx", static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(handle)));
}

// Handles the host keeps inheritable for its own reasons never reach a launched program; the
// output pipe, where one is asked for, still does.
TEST(ProcessLaunchTest, TheChildInheritsOnlyItsOutputPipe) {
  txtest::ScratchFolder folder(L"tx-launch-inherit");
  ASSERT_TRUE(folder.Created());
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, event);
  HANDLE file = CreateFileW(folder.Path(L"host.dat").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inheritable, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  const std::wstring touch = L"--touch-handle " + HandleText(event) + L" --touch-handle " + HandleText(file);

  struct Case {
    const char* name;
    bool text;
    bool callback;
  } cases[] = {{"no output", false, false}, {"output text", true, false}, {"output callback", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring text;
    Chunks chunks;
    DWORD error = 0;
    ProcessLaunchResult result =
        LaunchProcess(txtest::ChildPath(), touch + L" --write 300", CREATE_NO_WINDOW, true, true, false, &error,
                      c.text ? &text : nullptr, c.callback ? CollectChunk : nullptr, &chunks);
    txtest::OwnedProcess owned(result.process, result.thread);
    ASSERT_TRUE(result.started) << error;
    EXPECT_EQ(0u, ExitCodeOf(result.process));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(event, 0)) << "the child set the host's event";
    LARGE_INTEGER size = {};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(0, size.QuadPart) << "the child wrote to the host's file";
    std::wstring delivered = text;
    for (const std::wstring& chunk : chunks.texts) delivered += chunk;
    EXPECT_TRUE(delivered == ((c.text || c.callback) ? Pattern(300) : std::wstring())) << delivered.size();
  }
  CloseHandle(file);
  CloseHandle(event);
}

// The child starts in its own folder, whatever the host's current directory is; where that
// folder is not known, in the Windows folder.
TEST(ProcessLaunchTest, TheChildStartsInItsOwnFolderOrElseTheWindowsFolder) {
  txtest::ScratchFolder elsewhere(L"tx-launch-cwd-host");
  txtest::ScratchFolder copy_folder(L"tx-launch-cwd-copy");
  ASSERT_TRUE(elsewhere.Created());
  ASSERT_TRUE(copy_folder.Created());
  const std::wstring copy = copy_folder.Path(L"txchild.exe");
  ASSERT_TRUE(CopyFileW(txtest::ChildPath().c_str(), copy.c_str(), FALSE));
  wchar_t windows[MAX_PATH + 1] = {};
  ASSERT_NE(0u, GetSystemWindowsDirectoryW(windows, MAX_PATH + 1));

  wchar_t previous[MAX_PATH + 1] = {};
  ASSERT_NE(0u, GetCurrentDirectoryW(MAX_PATH + 1, previous));
  ASSERT_TRUE(SetCurrentDirectoryW(elsewhere.Root().c_str()));
  struct Case {
    const char* name;
    std::wstring application;
    std::wstring parameters;
    std::wstring expected;
  } cases[] = {
      {"application path", copy, L"--echo-cwd", copy_folder.Root()},
      {"program named by the parameters", L"", Quoted(copy) + L" --echo-cwd", copy_folder.Root()},
      {"program in the test's folder", txtest::ChildPath(), L"--echo-cwd", txtest::TestDirectory()},
      // Found by the system's search, from the host program's folder: not known beforehand.
      {"bare program name", L"", L"txchild.exe --echo-cwd", windows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring text;
    DWORD error = 0;
    ProcessLaunchResult result =
        LaunchProcess(c.application, c.parameters, CREATE_NO_WINDOW, true, true, false, &error, &text);
    txtest::OwnedProcess owned(result.process, result.thread);
    EXPECT_TRUE(result.started) << error;
    EXPECT_TRUE(utils::EqualsNoCase(text, c.expected)) << utils::WideToUtf8(text);
  }
  SetCurrentDirectoryW(previous);
}

TEST(RunElevatedTest, TheProgramStartsInItsOwnFolder) {
  txtest::ScratchFolder elsewhere(L"tx-runas-cwd-host");
  txtest::ScratchFolder copy_folder(L"tx-runas-cwd-copy");
  ASSERT_TRUE(elsewhere.Created());
  ASSERT_TRUE(copy_folder.Created());
  const std::wstring copy = copy_folder.Path(L"txchild.exe");
  ASSERT_TRUE(CopyFileW(txtest::ChildPath().c_str(), copy.c_str(), FALSE));
  wchar_t previous[MAX_PATH + 1] = {};
  ASSERT_NE(0u, GetCurrentDirectoryW(MAX_PATH + 1, previous));
  ASSERT_TRUE(SetCurrentDirectoryW(elsewhere.Root().c_str()));
  const std::wstring record = elsewhere.Path(L"cwd.txt");
  DWORD error = 0;
  ProcessLaunchResult result = utils::system::RunElevated(copy, L"--cwd-to " + Quoted(record), true, true, &error);
  txtest::OwnedProcess owned(result.process, result.thread);
  SetCurrentDirectoryW(previous);
  ASSERT_TRUE(result.started) << error;
  const std::string bytes = txtest::ReadBytes(record);
  const std::wstring seen(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  EXPECT_TRUE(utils::EqualsNoCase(seen, copy_folder.Root())) << utils::WideToUtf8(seen);
}

// Windows answers 740 for a program whose manifest requires administrators; Wine never does, so
// the refusal comes from a stand-in for CreateProcessW.
struct ElevationSeam {
  static int creates;
  static int shell_runs;
  static std::wstring verb;
  static int show;

  static BOOL WINAPI RefuseWithElevationRequired(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                                                 DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
    ++creates;
    SetLastError(utils::system::kErrorElevationRequired);
    return FALSE;
  }
  static BOOL WINAPI RecordShellRun(SHELLEXECUTEINFOW* info) {
    ++shell_runs;
    verb = info->lpVerb ? info->lpVerb : L"";
    show = info->nShow;
    return ShellExecuteExW(info);
  }
};
int ElevationSeam::creates = 0;
int ElevationSeam::shell_runs = 0;
std::wstring ElevationSeam::verb;
int ElevationSeam::show = -1;

class ElevationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ElevationSeam::creates = ElevationSeam::shell_runs = 0;
    ElevationSeam::verb.clear();
    ElevationSeam::show = -1;
    utils::system::LaunchSystemCalls calls;
    calls.create_process = ElevationSeam::RefuseWithElevationRequired;
    calls.shell_execute = ElevationSeam::RecordShellRun;
    utils::system::SetLaunchSystemCallsForTesting(&calls);
  }
  void TearDown() override { utils::system::SetLaunchSystemCallsForTesting(nullptr); }
};

TEST_F(ElevationTest, RefusedStartFallsBackToRunasOnlyWhenAsked) {
  DWORD error = 0;
  int32_t process_id = 0;
  Started started;
  EXPECT_TRUE(utils::system::StartProcess(txtest::ChildPath(), L"--exit-show", true, true, true, &error, &process_id,
                                          nullptr, nullptr, nullptr, false, -1, RecordStart, &started));
  EXPECT_EQ(1, ElevationSeam::creates);
  EXPECT_EQ(1, ElevationSeam::shell_runs);
  EXPECT_EQ(L"runas", ElevationSeam::verb);
  EXPECT_EQ(SW_HIDE, ElevationSeam::show);
  EXPECT_NE(-1, process_id);
  EXPECT_EQ(1, started.calls);
  EXPECT_EQ(process_id, started.process_id);

  error = 0;
  EXPECT_FALSE(utils::system::StartProcess(txtest::ChildPath(), L"--exit 0", true, true, false, &error, &process_id));
  EXPECT_EQ(static_cast<DWORD>(utils::system::kErrorElevationRequired), error);
  EXPECT_EQ(-1, process_id);
  EXPECT_EQ(1, ElevationSeam::shell_runs);
}

TEST(RunElevatedTest, HiddenAndWaitingReturnsAfterTheProgramEnded) {
  DWORD error = 0;
  ProcessLaunchResult result = utils::system::RunElevated(txtest::ChildPath(), L"--sleep 300 --exit-show", true, true,
                                                          &error);
  txtest::OwnedProcess owned(result.process, result.thread);
  ASSERT_TRUE(result.started) << error;
  EXPECT_EQ(-1, result.thread_id);
  EXPECT_EQ(nullptr, result.thread);
  ASSERT_NE(nullptr, result.process);
  EXPECT_NE(-1, result.process_id);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(result.process, 0));
  EXPECT_EQ(static_cast<DWORD>(SW_HIDE), ExitCodeOf(result.process));
}

// Declining the elevation prompt; Wine never shows one (and a missing program would show an
// error box instead of failing quietly).
BOOL WINAPI DeclinePrompt(SHELLEXECUTEINFOW*) {
  SetLastError(ERROR_CANCELLED);
  return FALSE;
}

TEST(RunElevatedTest, DeclinedPromptIsAFailure) {
  utils::system::LaunchSystemCalls calls;
  calls.shell_execute = DeclinePrompt;
  utils::system::SetLaunchSystemCallsForTesting(&calls);
  DWORD error = 0;
  Started started;
  ProcessLaunchResult result =
      utils::system::RunElevated(txtest::ChildPath(), L"", true, true, &error, RecordStart, &started);
  utils::system::SetLaunchSystemCallsForTesting(nullptr);
  EXPECT_FALSE(result.started);
  EXPECT_EQ(static_cast<DWORD>(ERROR_CANCELLED), error);
  EXPECT_EQ(-1, result.process_id);
  EXPECT_EQ(nullptr, result.process);
  EXPECT_EQ(0, started.calls);
}

TEST(ProcessLaunchTest, ActiveSessionLaunchNeedsALoggedOnUser) {
  if (utils::system::GetActiveSessionId() != -1) GTEST_SKIP() << "a user is logged on";
  DWORD error = 0;
  ProcessLaunchResult result = LaunchProcess(txtest::ChildPath(), L"--exit 0", 0, false, true, false, &error, nullptr,
                                             nullptr, nullptr, true);
  EXPECT_FALSE(result.started);
  EXPECT_NE(0u, error);
}

TEST(ProcessLaunchTest, UserEnvironmentOfAProcess) {
  DWORD error = 0;
  void* environment = utils::system::CreateProcessUserEnvironment(GetCurrentProcessId(), &error);
  ASSERT_NE(nullptr, environment) << error;
  bool has_system_root = false;
  for (const wchar_t* entry = static_cast<const wchar_t*>(environment); *entry; entry += wcslen(entry) + 1) {
    has_system_root |= utils::StartsWithNoCase(entry, L"SystemRoot=");
  }
  EXPECT_TRUE(has_system_root);
  DestroyEnvironmentBlock(environment);
  EXPECT_EQ(nullptr, utils::system::CreateProcessUserEnvironment(txtest::UnusedProcessId(), &error));
}

}  // namespace
