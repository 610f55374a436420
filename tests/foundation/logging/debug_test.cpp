#include "foundation/logging/debug.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "foundation/logging/loader_lock.h"
#include "logging_test_support.h"
#include "tests/support/stopwatch.h"
#include "tests/support/test_files.h"

namespace {

using namespace logging_test;
using txtest::IsFolder;
using txtest::MakeSizedFile;
using txtest::PathExists;
using txtest::ReadBytes;
using txtest::WriteBytes;
using utils::debug::Debug;

using LoggerTest = LoggerFixture;

const std::regex kStamp("^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}:");

TEST_F(LoggerTest, WritesStampedLinesUpToTheCurrentLevel) {
  Debug logger(places_);
  ASSERT_TRUE(logger.Init(L"TxFormat", L"1.2.3", folder_, 2, false));
  logger.Log(0, L"critical %ls %d", L"text", 7);
  logger.Log(1, L"warning");
  logger.Log(2, L"info \u00e9\u4e2d");
  logger.Log(3, L"hidden debug");
  logger.LogOutput("report line");
  logger.SetLevel(3);
  logger.Log(3, L"shown debug");
  logger.Log(4, L"hidden full");
  logger.SetLevel(4);
  logger.Log(4, L"full");

  const std::string bytes = ReadBytes(LogPath(L"TxFormat"), "");
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
  const std::vector<std::string> lines = ReadLines(LogPath(L"TxFormat"));
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"CRITICAL", "critical text 7"}, {"WARNING", "warning"},  {"INFO", "info \xC3\xA9\xE4\xB8\xAD"},
      {"INFO", "report line"},         {"DEBUG", "shown debug"}, {"", "full"},
  };
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch stamp;
    ASSERT_TRUE(std::regex_search(lines[i], stamp, kStamp)) << lines[i];
    EXPECT_EQ(lines[i].substr(stamp.length()), expected[i].first + "\t" + expected[i].second);
  }
}

TEST_F(LoggerTest, InitRefusesAnEmptyNameOrFolder) {
  Debug logger(places_);
  EXPECT_FALSE(logger.Init(L"", L"1", folder_, 2, false));
  EXPECT_FALSE(logger.Init(L"TxEmpty", L"1", L"", 2, false));
  EXPECT_EQ(logger.LogFile(), L"");
  EXPECT_FALSE(PathExists(folder_));
}

TEST_F(LoggerTest, MessagesBeforeSetUpGoNowhere) {
  Debug logger(places_);
  EXPECT_TRUE(logger.Log(0, L"before set-up"));
  ASSERT_TRUE(logger.Init(L"TxEarly", L"1", folder_, 2, false));
  EXPECT_TRUE(ReadLines(LogPath(L"TxEarly")).empty());
}

TEST_F(LoggerTest, DebugLogValueRaisesTheLevel) {
  const DWORD zero = 0;
  struct Case {
    const wchar_t* name;
    DWORD type;
    const void* data;
    DWORD size;
    bool has_value;
    int32_t level;
  } cases[] = {
      {L"TxText", REG_SZ, L"1", 4, true, 4},
      {L"TxDword", REG_DWORD, &zero, sizeof(zero), true, 4},
      {L"TxEmptyData", REG_SZ, L"", 0, true, 2},
      {L"TxNoValue", REG_NONE, nullptr, 0, false, 2},
  };
  for (const Case& c : cases) {
    const std::wstring product = places_.product_key + L"\\" + c.name;
    if (c.has_value) {
      ASSERT_TRUE(SetValue(product, L"DebugLog", c.type, c.data, c.size));
    }
    Debug logger(places_);
    ASSERT_TRUE(logger.Init(c.name, L"1", folder_, 2, false));
    EXPECT_EQ(logger.GetLevel(), c.level) << c.name;
    logger.Log(3, L"debug message");
    EXPECT_EQ(ReadLines(LogPath(c.name)).size(), c.level == 4 ? 1u : 0u) << c.name;
    // The product key is made when it is missing.
    EXPECT_TRUE(KeyExists(product)) << c.name;
  }
}

// The size is tested on the 51st write after the last test. Fifty filtered messages count as
// writes without growing the log, so the log can be given its size just before the test.
TEST_F(LoggerTest, RotatesALogOfTenMebibytesOrMore) {
  struct Case {
    const wchar_t* name;
    uint64_t size;
    bool rotated;
  } cases[] = {
      {L"TxFull", Debug::kRotationSize, true},
      {L"TxAlmost", Debug::kRotationSize - 1, false},
  };
  for (const Case& c : cases) {
    Debug logger(places_);
    ASSERT_TRUE(logger.Init(c.name, L"1", folder_, 2, false));
    for (int i = 0; i < Debug::kWritesPerSizeTest; ++i) logger.Log(3, L"filtered %d", i);
    ASSERT_TRUE(MakeSizedFile(LogPath(c.name), c.size));
    logger.Log(2, L"after");
    if (c.rotated) {
      EXPECT_EQ(FileSize(BackupPath(c.name)), c.size) << c.name;
      const std::vector<std::string> lines = ReadLines(LogPath(c.name));
      ASSERT_EQ(lines.size(), 1u) << c.name;
      EXPECT_EQ(MessageOf(lines[0]), "after");
    } else {
      EXPECT_FALSE(PathExists(BackupPath(c.name))) << c.name;
      const std::string bytes = ReadBytes(LogPath(c.name), "");
      EXPECT_GT(bytes.size(), c.size);
      EXPECT_NE(bytes.find("INFO\tafter\r\n", static_cast<size_t>(c.size)), std::string::npos) << c.name;
    }
  }
}

TEST_F(LoggerTest, RotationReplacesAnEarlierBackup) {
  Debug logger(places_);
  ASSERT_TRUE(logger.Init(L"TxAgain", L"1", folder_, 2, false));
  ASSERT_TRUE(WriteBytes(BackupPath(L"TxAgain"), "old backup"));
  for (int i = 0; i < Debug::kWritesPerSizeTest; ++i) logger.Log(3, L"filtered");
  ASSERT_TRUE(MakeSizedFile(LogPath(L"TxAgain"), Debug::kRotationSize + 5));
  logger.Log(2, L"after");
  EXPECT_EQ(FileSize(BackupPath(L"TxAgain")), Debug::kRotationSize + 5);
  EXPECT_EQ(ReadLines(LogPath(L"TxAgain")).size(), 1u);
}

TEST_F(LoggerTest, LockFileMarksTheRun) {
  ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
  const std::wstring earlier = folder_ + L"\\TxLock.mtx";
  ASSERT_TRUE(WriteBytes(earlier, "earlier run"));
  const std::wstring second = folder_ + L"\\TxLock2.mtx";
  {
    Debug logger(places_);
    ASSERT_TRUE(logger.Init(L"TxLock", L"1", folder_, 2, false));
    // Left by an earlier run: kept as it is.
    EXPECT_TRUE(logger.LockFileExisted());
    EXPECT_EQ(ReadBytes(earlier, ""), "earlier run");
    // Set up again under another name: the lock file follows.
    ASSERT_TRUE(logger.Init(L"TxLock2", L"1", folder_, 2, false));
    EXPECT_FALSE(PathExists(earlier));
    EXPECT_TRUE(PathExists(second));
    EXPECT_FALSE(logger.LockFileExisted());
  }
  EXPECT_FALSE(PathExists(second));
}

TEST_F(LoggerTest, StdoutTakesTheLinesInsteadOfTheFile) {
  const std::wstring captured = root_ + L"\\stdout.txt";
  Debug logger(places_);
  ASSERT_TRUE(logger.Init(L"TxConsole", L"1", folder_, 2, false));
  logger.SetLogFile(L"stdout");
  fflush(stdout);
  const int saved = _dup(1);
  const int file = _wopen(captured.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC, _S_IREAD | _S_IWRITE);
  ASSERT_GE(saved, 0);
  ASSERT_GE(file, 0);
  _dup2(file, 1);
  // Past a size test, which must not touch the file system either.
  for (int i = 0; i < 60; ++i) logger.Log(2, L"console %d", i);
  fflush(stdout);
  _dup2(saved, 1);
  _close(file);
  _close(saved);
  EXPECT_FALSE(PathExists(LogPath(L"TxConsole")));
  EXPECT_FALSE(PathExists(BackupPath(L"TxConsole")));
  const std::vector<std::string> lines = ReadLines(captured);
  ASSERT_EQ(lines.size(), 60u);
  std::smatch stamp;
  ASSERT_TRUE(std::regex_search(lines[59], stamp, kStamp)) << lines[59];
  EXPECT_EQ(lines[59].substr(stamp.length()), "INFO\tconsole 59");
}

TEST_F(LoggerTest, AFileWhereTheFolderBelongsMakesWayForIt) {
  ASSERT_TRUE(WriteBytes(folder_, "not a folder"));
  Debug logger(places_);
  ASSERT_TRUE(logger.Init(L"TxWay", L"1", folder_, 2, false));
  EXPECT_TRUE(IsFolder(folder_));
  logger.Log(2, L"written");
  EXPECT_EQ(ReadLines(LogPath(L"TxWay")).size(), 1u);
}

TEST_F(LoggerTest, TheHundredthQueuedRecordMakesItsCallerWriteTheQueue) {
  Debug logger(places_);
  const DWORD start = GetTickCount();
  ASSERT_TRUE(logger.Init(L"TxBatch", L"1", folder_, 2, true));
  EXPECT_TRUE(logger.IsWriterRunning());
  for (int i = 0; i < 99; ++i) logger.Log(2, L"record %d", i);
  const bool writer_idle = GetTickCount() - start < 800;
  if (writer_idle) {
    EXPECT_EQ(logger.QueuedCount(), 99u);
  }
  logger.Log(2, L"record %d", 99);
  // The writer's first pass comes a second after it started; before that only the caller writes.
  if (!writer_idle) GTEST_SKIP() << "too slow to tell the caller's flush from the writer's";
  EXPECT_EQ(logger.QueuedCount(), 0u);
  const std::vector<std::string> lines = ReadLines(LogPath(L"TxBatch"));
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(MessageOf(lines[0]), "record 0");
  EXPECT_EQ(MessageOf(lines[99]), "record 99");
  logger.Shutdown();
}

TEST_F(LoggerTest, TheWriterFlushesTheQueueOnItsOwn) {
  Debug logger(places_);
  ASSERT_TRUE(logger.Init(L"TxWriter", L"1", folder_, 2, true));
  logger.Log(2, L"one");
  logger.Log(3, L"filtered when written");
  logger.Log(1, L"two");
  std::vector<std::string> lines;
  for (int i = 0; i < 200 && lines.size() < 2; ++i) {
    Sleep(100);
    lines = ReadLines(LogPath(L"TxWriter"));
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(MessageOf(lines[0]), "one");
  EXPECT_EQ(MessageOf(lines[1]), "two");
  logger.Shutdown();
}

TEST_F(LoggerTest, ShutdownStopsTheWriterAndWritesWhatIsQueued) {
  Debug logger(places_);
  ASSERT_TRUE(logger.Init(L"TxShutdown", L"1", folder_, 2, true));
  for (int i = 0; i < 5; ++i) logger.Log(2, L"queued %d", i);
  logger.Shutdown();
  EXPECT_FALSE(logger.IsWriterRunning());
  EXPECT_FALSE(logger.IsAsync());
  EXPECT_EQ(ReadLines(LogPath(L"TxShutdown")).size(), 5u);
  // Later messages are written at once.
  logger.Log(2, L"after shutdown");
  const std::vector<std::string> lines = ReadLines(LogPath(L"TxShutdown"));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(MessageOf(lines[5]), "after shutdown");
  // Asynchronous writing can be turned on again.
  logger.SetAsync(true);
  EXPECT_TRUE(logger.IsWriterRunning());
  logger.Shutdown();
  EXPECT_FALSE(logger.IsWriterRunning());
}

// Without memory for a batch's text the records still reach the log, one at a time.
TEST_F(LoggerTest, ABatchWithoutMemoryForItsTextIsWrittenRecordByRecord) {
  Debug logger(places_);
  ASSERT_TRUE(logger.Init(L"TxNoBatch", L"1", folder_, 2, true));
  logger.SetBatchTextFailure(true);
  logger.Log(2, L"first");
  logger.Log(3, L"above the level");
  logger.Log(1, L"non-ASCII \u00e9\u4e2d");
  logger.Log(0, L"last");
  logger.Shutdown();
  const std::vector<std::string> lines = ReadLines(LogPath(L"TxNoBatch"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(MessageOf(lines[0]), "first");
  EXPECT_EQ(MessageOf(lines[1]), "non-ASCII \xC3\xA9\xE4\xB8\xAD");
  EXPECT_EQ(MessageOf(lines[2]), "last");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_search(line, kStamp)) << line;
  EXPECT_NE(lines[1].find(":WARNING\t"), std::string::npos);
}

using LockLoaderLock = LONG(NTAPI*)(ULONG flags, ULONG* state, ULONG_PTR* cookie);
using UnlockLoaderLock = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);

struct UnloadRun {
  Debug* logger = nullptr;
  LockLoaderLock lock = nullptr;
  UnlockLoaderLock unlock = nullptr;
  bool locked = false;
};

// The loader lock's entry points (null where ntdll lacks them).
UnloadRun LoaderLockEntryPoints() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  UnloadRun run;
  run.lock = reinterpret_cast<LockLoaderLock>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
  run.unlock =
      reinterpret_cast<UnlockLoaderLock>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
  return run;
}

// The destructor as FreeLibrary runs it: holding the loader lock, under which no thread can end.
DWORD WINAPI DestroyUnderLoaderLock(void* parameter) {
  UnloadRun* run = static_cast<UnloadRun*>(parameter);
  ULONG_PTR cookie = 0;
  run->locked = run->lock(0, nullptr, &cookie) >= 0;
  delete run->logger;
  if (run->locked) run->unlock(0, cookie);
  return 0;
}

TEST_F(LoggerTest, DestructorUnderTheLoaderLockEndsAndWritesTheQueue) {
  UnloadRun run = LoaderLockEntryPoints();
  if (run.lock == nullptr || run.unlock == nullptr) GTEST_SKIP() << "no loader-lock entry points";
  run.logger = new Debug(places_);
  ASSERT_TRUE(run.logger->Init(L"TxUnload", L"1", folder_, 2, true));
  ASSERT_TRUE(run.logger->IsWriterRunning());
  // A thread starts under the loader lock too: taken before the writer got through its start,
  // the lock would hold it there and it would be killed with nothing written. Its first line
  // shows that it runs its loop.
  run.logger->Log(2, L"writer started");
  std::vector<std::string> lines;
  for (int i = 0; i < 600 && lines.empty(); ++i) {
    Sleep(100);
    lines = ReadLines(LogPath(L"TxUnload"));
  }
  ASSERT_EQ(lines.size(), 1u);
  for (int i = 0; i < 3; ++i) run.logger->Log(2, L"queued %d", i);
  HANDLE thread = CreateThread(nullptr, 0, &DestroyUnderLoaderLock, &run, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // Generous: the destructor grants the writer two seconds.
  const DWORD waited = WaitForSingleObject(thread, 60000);
  CloseHandle(thread);
  ASSERT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "the destructor did not return";
  EXPECT_TRUE(run.locked);
  EXPECT_EQ(ReadLines(LogPath(L"TxUnload")).size(), 1u + 3u);
  EXPECT_FALSE(PathExists(folder_ + L"\\TxUnload.mtx"));
}

// Destroyed under the loader lock at once, before the writer could start (a new thread needs
// that lock too): the writer never ran, so the queue is still written.
TEST_F(LoggerTest, DestructorUnderTheLoaderLockWritesTheQueueOfAWriterThatNeverRan) {
  UnloadRun run = LoaderLockEntryPoints();
  if (run.lock == nullptr || run.unlock == nullptr) GTEST_SKIP() << "no loader-lock entry points";
  run.logger = new Debug(places_);
  ULONG_PTR cookie = 0;
  // Held from before the writer is started, so it cannot get through its start.
  ASSERT_GE(run.lock(0, nullptr, &cookie), 0);
  const bool initialised = run.logger->Init(L"TxNeverRan", L"1", folder_, 2, true);
  for (int i = 0; i < 3; ++i) run.logger->Log(2, L"queued %d", i);
  delete run.logger;
  run.unlock(0, cookie);
  ASSERT_TRUE(initialised);
  EXPECT_EQ(ReadLines(LogPath(L"TxNeverRan")).size(), 3u);
  EXPECT_FALSE(PathExists(folder_ + L"\\TxNeverRan.mtx"));
}

// While a test asks for it, every thread that ends waits a while in its exit, inside the
// loader lock: the window in which a thread killed at the end of its run leaves that lock taken.
volatile LONG g_thread_exit_hold_ms = 0;
volatile LONG g_thread_exits_held = 0;
volatile LONG g_thread_exits_under_loader_lock = 0;

void NTAPI HoldThreadExit(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_THREAD_DETACH) return;
  const LONG hold = InterlockedCompareExchange(&g_thread_exit_hold_ms, 0, 0);
  if (hold == 0) return;
  InterlockedIncrement(&g_thread_exits_held);
  if (utils::debug::CallerHoldsLoaderLock()) InterlockedIncrement(&g_thread_exits_under_loader_lock);
  Sleep(static_cast<DWORD>(hold));
}

// The program's own thread callback, called by the loader for each thread that ends.
extern "C" __attribute__((section(".CRT$XLT"), used)) const PIMAGE_TLS_CALLBACK tx_hold_thread_exit =
    HoldThreadExit;

class ThreadExitHold {
 public:
  explicit ThreadExitHold(LONG milliseconds) { InterlockedExchange(&g_thread_exit_hold_ms, milliseconds); }
  ~ThreadExitHold() { InterlockedExchange(&g_thread_exit_hold_ms, 0); }
  ThreadExitHold(const ThreadExitHold&) = delete;
  ThreadExitHold& operator=(const ThreadExitHold&) = delete;
};

struct RoundsRun {
  const utils::debug::LoggerPlaces* places = nullptr;
  std::wstring folder;
  volatile LONG rounds_done = 0;
};

constexpr int kRounds = 100;
constexpr int kRecordsPerRound = 3;

// Each round starts an asynchronous logger, queues records and destroys it without Shutdown;
// the next round's start needs the loader lock (the crash-dump settings look up modules, the
// writer's start attaches a thread).
DWORD WINAPI DestroyRunningLoggers(void* parameter) {
  RoundsRun* run = static_cast<RoundsRun*>(parameter);
  for (int round = 0; round < kRounds; ++round) {
    {
      Debug logger(*run->places);
      if (!logger.Init(L"TxRound" + std::to_wstring(round), L"1", run->folder, 2, true)) return 1;
      for (int i = 0; i < kRecordsPerRound; ++i) logger.Log(2, L"round %d record %d", round, i);
    }
    InterlockedIncrement(&run->rounds_done);
  }
  return 0;
}

// Outside the loader lock the destructor waits for the writer's end: a writer killed in its
// exit would leave the loader lock taken, and the next start (and the process's exit) would hang.
TEST_F(LoggerTest, DestroyedWhileWritingOutsideTheLoaderLockAHundredTimes) {
  RoundsRun run;
  run.places = &places_;
  run.folder = folder_;
  {
    ThreadExitHold hold(20);
    HANDLE thread = CreateThread(nullptr, 0, &DestroyRunningLoggers, &run, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    const DWORD waited = WaitForSingleObject(thread, 120000);
    if (waited != WAIT_OBJECT_0) {
      ADD_FAILURE() << "hung after " << run.rounds_done << " rounds: the loader lock was left taken";
      fflush(stdout);
      // Nothing can end this process in order any more: it could not even exit.
      TerminateProcess(GetCurrentProcess(), 3);
    }
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    CloseHandle(thread);
    EXPECT_EQ(code, 0u);
  }
  // The window was there: writers ended through it, inside the loader lock.
  EXPECT_GE(g_thread_exits_held, kRounds);
  EXPECT_GE(g_thread_exits_under_loader_lock, kRounds);
  for (int round = 0; round < kRounds; ++round) {
    const std::vector<std::string> lines = ReadLines(LogPath(L"TxRound" + std::to_wstring(round)));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kRecordsPerRound)) << "round " << round;
    for (int i = 0; i < kRecordsPerRound; ++i) {
      EXPECT_EQ(MessageOf(lines[i]), "round " + std::to_string(round) + " record " + std::to_string(i));
    }
  }
}

DWORD WINAPI StartAnotherLogger(void* parameter) {
  RoundsRun* run = static_cast<RoundsRun*>(parameter);
  Debug logger(*run->places);
  if (!logger.Init(L"TxAfterSlowEnd", L"1", run->folder, 2, true)) return 1;
  logger.Log(2, L"started");
  logger.Shutdown();
  return 0;
}

// A writer whose exit takes longer than the destructor waits is not killed there (it holds the
// loader lock): it is left to end by itself, what was queued is written, and the next logger
// starts once the writer's exit is through.
TEST_F(LoggerTest, AWriterSlowToEndIsLeftToEndByItself) {
  const DWORD hold_ms = Debug::kDestructorWriterStopMs + 1500;
  {
    ThreadExitHold hold(static_cast<LONG>(hold_ms));
    const LONG held_before = g_thread_exits_held;
    ULONGLONG destroyed_after = 0;
    {
      Debug logger(places_);
      ASSERT_TRUE(logger.Init(L"TxSlowEnd", L"1", folder_, 2, true));
      for (int i = 0; i < kRecordsPerRound; ++i) logger.Log(2, L"queued %d", i);
      destroyed_after = GetTickCount64();
    }
    const ULONGLONG destruction = GetTickCount64() - destroyed_after;
    EXPECT_GT(g_thread_exits_held, held_before) << "the writer did not reach its exit";
    // The wait has its bound: the destructor did not sit out the writer's whole exit.
    EXPECT_LT(destruction, hold_ms);
  }
  EXPECT_EQ(ReadLines(LogPath(L"TxSlowEnd")).size(), static_cast<size_t>(kRecordsPerRound));
  RoundsRun run;
  run.places = &places_;
  run.folder = folder_;
  HANDLE thread = CreateThread(nullptr, 0, &StartAnotherLogger, &run, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  const DWORD waited = WaitForSingleObject(thread, 60000);
  if (waited != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the next logger did not start: the loader lock was left taken";
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
  }
  CloseHandle(thread);
  EXPECT_EQ(ReadLines(LogPath(L"TxAfterSlowEnd")).size(), 1u);
}

// Shutdown bounds its wait as the destructor does: a writer whose exit takes longer is left to
// end by itself, what was queued is written on the caller's thread, later lines are written at
// once, and asynchronous writing starts again with a fresh writer.
TEST_F(LoggerTest, ShutdownLeavesAWriterSlowToEndToEndByItself) {
  const DWORD hold_ms = Debug::kDestructorWriterStopMs + 1500;
  Debug logger(places_);
  ASSERT_TRUE(logger.Init(L"TxSlowShutdown", L"1", folder_, 2, true));
  {
    ThreadExitHold hold(static_cast<LONG>(hold_ms));
    const LONG held_before = g_thread_exits_held;
    for (int i = 0; i < kRecordsPerRound; ++i) logger.Log(2, L"queued %d", i);
    txtest::Stopwatch watch;
    logger.Shutdown();
    const ULONGLONG took = watch.ElapsedMs();
    EXPECT_GT(g_thread_exits_held, held_before) << "the writer did not reach its exit";
    EXPECT_LT(took, hold_ms) << "Shutdown sat out the writer's whole exit";
  }
  EXPECT_FALSE(logger.IsWriterRunning());
  EXPECT_FALSE(logger.IsAsync());
  logger.Log(2, L"written at once");
  std::vector<std::string> lines = ReadLines(LogPath(L"TxSlowShutdown"));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kRecordsPerRound) + 1);
  for (int i = 0; i < kRecordsPerRound; ++i) EXPECT_EQ(MessageOf(lines[i]), "queued " + std::to_string(i));
  EXPECT_EQ(MessageOf(lines.back()), "written at once");

  // The writer left behind is not reused: a new one starts (once the old exit is through) and a
  // normal Shutdown writes all it was given.
  logger.SetAsync(true);
  EXPECT_TRUE(logger.IsAsync());
  EXPECT_TRUE(logger.IsWriterRunning());
  for (int i = 0; i < kRecordsPerRound; ++i) logger.Log(2, L"again %d", i);
  logger.Shutdown();
  EXPECT_FALSE(logger.IsWriterRunning());
  lines = ReadLines(LogPath(L"TxSlowShutdown"));
  ASSERT_EQ(lines.size(), 2u * kRecordsPerRound + 1);
  for (int i = 0; i < kRecordsPerRound; ++i) {
    EXPECT_EQ(MessageOf(lines[kRecordsPerRound + 1 + i]), "again " + std::to_string(i));
  }
}

DWORD WINAPI ShutDownLogger(void* parameter) {
  static_cast<Debug*>(parameter)->Shutdown();
  return 0;
}

// Shutdown on a thread of its own, so that one that does not return fails the test instead of
// blocking it.
bool ShutdownReturns(Debug* logger, DWORD limit_ms) {
  HANDLE thread = CreateThread(nullptr, 0, &ShutDownLogger, logger, 0, nullptr);
  if (thread == nullptr) return false;
  const DWORD waited = WaitForSingleObject(thread, limit_ms);
  CloseHandle(thread);
  if (waited == WAIT_OBJECT_0) return true;
  ADD_FAILURE() << "Shutdown did not return";
  fflush(stdout);
  // It still uses the logger, which cannot be destroyed under it.
  TerminateProcess(GetCurrentProcess(), 3);
  return false;
}

// A writer stuck inside its loop with the logger lock taken is killed after the bounded wait; the
// lock it leaves taken keeps Shutdown neither then nor later.
TEST_F(LoggerTest, ShutdownEndsAWriterStuckInItsLoopWithoutWaitingForTheLock) {
  Debug* logger = new Debug(places_);
  ASSERT_TRUE(logger->Init(L"TxStuck", L"1", folder_, 2, true));
  logger->SetWriterStall(120000);
  for (int i = 0; i < 200 && logger->WriterStalls() == 0; ++i) Sleep(50);
  ASSERT_GT(logger->WriterStalls(), 0) << "the writer never reached its loop";
  ASSERT_TRUE(ShutdownReturns(logger, 60000));
  EXPECT_FALSE(logger->IsWriterRunning());
  ASSERT_TRUE(ShutdownReturns(logger, 60000));
  delete logger;
  EXPECT_FALSE(PathExists(folder_ + L"\\TxStuck.mtx"));
}

TEST(LoaderLock, IsHeldOnlyWhileTaken) {
  UnloadRun run = LoaderLockEntryPoints();
  if (run.lock == nullptr || run.unlock == nullptr) GTEST_SKIP() << "no loader-lock entry points";
  EXPECT_FALSE(utils::debug::CallerHoldsLoaderLock());
  ULONG_PTR cookie = 0;
  ASSERT_GE(run.lock(0, nullptr, &cookie), 0);
  const bool held = utils::debug::CallerHoldsLoaderLock();
  run.unlock(0, cookie);
  EXPECT_TRUE(held);
  EXPECT_FALSE(utils::debug::CallerHoldsLoaderLock());
}

TEST_F(LoggerTest, DestructorWritesWhatTheWriterLeft) {
  {
    Debug logger(places_);
    ASSERT_TRUE(logger.Init(L"TxLeft", L"1", folder_, 2, true));
    for (int i = 0; i < 4; ++i) logger.Log(2, L"queued %d", i);
  }
  EXPECT_EQ(ReadLines(LogPath(L"TxLeft")).size(), 4u);
}

// Both modes write exactly what the runtime's UTF-8 text stream makes of "%ls:", "%ls\t", "%ls"
// and "\n"; only the time stamps differ, and they are compared by shape.
TEST_F(LoggerTest, LinesAreWhatTheRuntimesOwnFormattingWrites) {
  struct Record {
    int32_t level;
    std::wstring text;
  };
  const std::vector<Record> records = {
      {0, L"critical"},
      {1, L"warning with 100% and %ls left alone"},
      {2, L"non-ASCII \u00e9\u4e2d \U0001F600"},
      {3, L"two\nlines"},
      {4, L"full level has no name"},
      {2, std::wstring(L"cut\0after the NUL", 17)},
      {5, L"above the level: not written"},
      {2, L""},
      {2, L"carriage\r\nreturn and a lone surrogate \xD800 here"},
  };
  const std::wstring placeholder = L"0000/00/00 00:00:00";
  const std::wstring reference = root_ + L"\\reference.log";
  FILE* stream = _wfopen(reference.c_str(), L"at,ccs=UTF-8");
  ASSERT_NE(stream, nullptr);
  for (const Record& record : records) {
    if (record.level > 4) continue;
    fwprintf(stream, L"%ls:", placeholder.c_str());
    fwprintf(stream, L"%ls\t", Debug::LevelName(record.level).c_str());
    fwprintf(stream, L"%ls", record.text.c_str());
    fwprintf(stream, L"\n");
  }
  fclose(stream);
  const std::string expected = ReadBytes(reference, "");
  ASSERT_FALSE(expected.empty());

  // A stamp starts the file (after its byte-order mark, if any) and follows each line end.
  const std::regex stamps("(^|^\xEF\xBB\xBF|\r\n)\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}:");
  for (const bool asynchronous : {false, true}) {
    SCOPED_TRACE(asynchronous ? "asynchronous" : "synchronous");
    const std::wstring name = asynchronous ? L"TxSameAsync" : L"TxSameSync";
    Debug logger(places_);
    ASSERT_TRUE(logger.Init(name, L"1", folder_, 4, asynchronous));
    for (const Record& record : records) logger.Write(record.level, record.text);
    logger.Shutdown();
    const std::string written = ReadBytes(LogPath(name), "");
    EXPECT_EQ(std::regex_replace(written, stamps, "$010000/00/00 00:00:00:"), expected);
  }
}

// Asynchronous batches open the log once and write it in one call; every line of a synchronous
// logger opens and closes it. The stamp text is made at most once a second.
TEST_F(LoggerTest, BatchesOpenAndWriteOnceAndStampsAreMadeOncePerSecond) {
  const ULONGLONG start = GetTickCount64();
  {
    Debug logger(places_);
    ASSERT_TRUE(logger.Init(L"TxCounts", L"1", folder_, 2, true));
    for (int i = 0; i < 250; ++i) logger.Log(2, L"batched %d", i);
    logger.Shutdown();
    const utils::debug::LogWriteCounts counts = logger.WriteCounts();
    const long seconds = static_cast<long>((GetTickCount64() - start) / 1000);
    // Two batches at 100 records, the rest at shut-down, and a writer pass now and then.
    EXPECT_GE(counts.stream_opens, 3);
    EXPECT_LE(counts.stream_opens, 3 + seconds + 1);
    EXPECT_EQ(counts.stream_writes, counts.stream_opens);
    EXPECT_LE(counts.stamps_made, seconds + 2);
    const std::vector<std::string> lines = ReadLines(LogPath(L"TxCounts"));
    ASSERT_EQ(lines.size(), 250u);
    for (int i : {0, 99, 100, 249}) EXPECT_EQ(MessageOf(lines[i]), "batched " + std::to_string(i));
  }
  Debug logger(places_);
  ASSERT_TRUE(logger.Init(L"TxPerLine", L"1", folder_, 2, false));
  const utils::debug::LogWriteCounts before = logger.WriteCounts();
  for (int i = 0; i < 5; ++i) {
    logger.Log(2, L"line %d", i);
    // Closed again after the line: nobody holds it open.
    HANDLE file = CreateFileW(LogPath(L"TxPerLine").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  const utils::debug::LogWriteCounts after = logger.WriteCounts();
  EXPECT_EQ(after.stream_opens - before.stream_opens, 5);
  EXPECT_EQ(after.stream_writes - before.stream_writes, 5);
  EXPECT_LE(after.stamps_made - before.stamps_made, static_cast<long>((GetTickCount64() - start) / 1000) + 2);
}

TEST(LoggerInstance, IsOneObjectBuiltAtLoad) {
  Debug& first = Debug::Instance();
  EXPECT_EQ(&first, &Debug::Instance());
  EXPECT_EQ(first.GetLevel(), 2);
  EXPECT_FALSE(first.IsAsync());
}

}  // namespace
