#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "foundation/text/wide_text.h"
#include "system/threads/thread_functions.h"
#include "system/threads/worker.h"
#include "system/threads/worker_thread.h"
#include "tests/support/name_squatter.h"
#include "tests/support/stopwatch.h"

using utils::system::IRunnable;
using utils::system::IWorker;
using utils::system::WorkerThread;

namespace {

typedef HRESULT(WINAPI* GetThreadDescriptionFn)(HANDLE, PWSTR*);

// The name a thread carries for debuggers, read back through the system.
std::wstring ThreadDescription(DWORD thread_id) {
  auto get = reinterpret_cast<GetThreadDescriptionFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (get == nullptr) return L"<no GetThreadDescription>";
  HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, thread_id);
  if (thread == nullptr) return L"<cannot open>";
  PWSTR text = nullptr;
  std::wstring result;
  if (SUCCEEDED(get(thread, &text)) && text != nullptr) {
    result = text;
    LocalFree(text);
  }
  CloseHandle(thread);
  return result;
}

// A well-behaved body: polls its stop event every 20 ms.
class PollingBody : public IRunnable {
 public:
  void Execute(WorkerThread& thread) override {
    saw_event_at_entry = thread.StopEvent() != nullptr && thread.StopEvent()->Handle() != nullptr;
    stop_requested_at_entry = thread.IsStopRequested();
    started = true;
    while (thread.WaitForStop(20)) ++passes;
    finished = true;
  }
  std::atomic<bool> saw_event_at_entry{false};
  std::atomic<bool> stop_requested_at_entry{true};
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::atomic<int> passes{0};
};

// A body that never looks at its stop event.
class StubbornBody : public IRunnable {
 public:
  void Execute(WorkerThread&) override {
    started = true;
    for (;;) Sleep(10);
  }
  std::atomic<bool> started{false};
};

// A body that ends on its own after a while.
class ShortBody : public IRunnable {
 public:
  explicit ShortBody(DWORD ms) : ms_(ms) {}
  void Execute(WorkerThread&) override { Sleep(ms_); }

 private:
  DWORD ms_;
};

void WaitUntil(const std::atomic<bool>& flag) {
  for (int i = 0; i < 500 && !flag; ++i) Sleep(10);
}

// A handle on the thread that outlives the WorkerThread's own, to see that the thread is gone.
HANDLE Watch(DWORD thread_id) { return OpenThread(SYNCHRONIZE, FALSE, thread_id); }

}  // namespace

TEST(WorkerThreadTest, StopEndsBodyWithinTimeoutAndLeavesNoThread) {
  PollingBody body;
  WorkerThread thread(&body);
  DWORD id = thread.Start(L"PollingWorker", false);
  ASSERT_NE(0u, id);
  EXPECT_EQ(id, thread.ThreadId());
  HANDLE watch = Watch(id);
  ASSERT_NE(nullptr, watch);
  WaitUntil(body.started);
  EXPECT_TRUE(thread.IsRunning());
  // The stop event existed before the body ran and was not set.
  EXPECT_TRUE(body.saw_event_at_entry);
  EXPECT_FALSE(body.stop_requested_at_entry);

  thread.Stop(5000);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_TRUE(body.finished);
  EXPECT_TRUE(thread.IsStopRequested());
  // After a stop the loop test answers "stop" at once.
  DWORD before = GetTickCount();
  EXPECT_FALSE(thread.WaitForStop(10000));
  EXPECT_LT(GetTickCount() - before, 5000u);

  // The handle stays until Terminate, which has nothing left to kill.
  EXPECT_NE(nullptr, thread.Handle());
  EXPECT_TRUE(thread.Terminate());
  EXPECT_EQ(nullptr, thread.Handle());
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(watch, 0));
  CloseHandle(watch);
}

TEST(WorkerThreadTest, NamesThreadAndStopEventFromIdentifier) {
  PollingBody body;
  WorkerThread decorated(&body);
  DWORD id = decorated.Start(L"Agent", true);
  ASSERT_NE(0u, id);
  WaitUntil(body.started);
  EXPECT_EQ(utils::FormatString(L"Agent_%lu", static_cast<unsigned long>(id)), ThreadDescription(id));
  std::wstring event_name = utils::FormatString(L"Agent_%lx", static_cast<unsigned long>(id));
  ASSERT_TRUE(decorated.StopEvent() != nullptr);
  EXPECT_EQ(event_name, decorated.StopEvent()->Name());
  // The event is a real named kernel object: setting it from outside stops the worker.
  HANDLE outside = OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name.c_str());
  ASSERT_NE(nullptr, outside);
  SetEvent(outside);
  CloseHandle(outside);
  decorated.WaitWhileRunning(5000);
  EXPECT_FALSE(decorated.IsRunning());

  PollingBody plain_body;
  WorkerThread plain(&plain_body);
  DWORD plain_id = plain.Start(L"AsyncCreateFile", false);
  ASSERT_NE(0u, plain_id);
  WaitUntil(plain_body.started);
  EXPECT_EQ(L"AsyncCreateFile", ThreadDescription(plain_id));
  plain.Stop(5000);
  EXPECT_FALSE(plain.IsRunning());
}

TEST(WorkerThreadTest, NamingExceptionIsHandledWithoutDebugger) {
  // Unhandled, this exception would start the debugger and hang the test program.
  utils::system::RaiseThreadNameException(GetCurrentThreadId(), L"NamedByException");
  SUCCEED();
}

TEST(WorkerThreadTest, StartRefusedWhileHandleHeldEvenAfterEnd) {
  ShortBody body(0);
  WorkerThread thread(&body);
  DWORD first = thread.Start(L"Short", false);
  ASSERT_NE(0u, first);
  thread.WaitWhileRunning(INFINITE);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(0u, thread.Start(L"Short", false));
  EXPECT_EQ(first, thread.ThreadId());
  // Terminate returns it to idle; it then starts again with a new stop event.
  std::shared_ptr<utils::system::Event> old_event = thread.StopEvent();
  EXPECT_TRUE(thread.Terminate());
  DWORD second = thread.Start(L"Short", false);
  EXPECT_NE(0u, second);
  EXPECT_NE(old_event.get(), thread.StopEvent().get());
  thread.WaitWhileRunning(INFINITE);
}

TEST(WorkerThreadTest, NeverStartedThreadIsInert) {
  WorkerThread thread;
  thread.Stop(INFINITE);  // returns at once: nothing to stop
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_FALSE(thread.IsStopRequested());
  EXPECT_TRUE(thread.Terminate());
  thread.WaitWhileRunning(INFINITE);
  // Without a stop event the loop test sleeps the time and answers "go on".
  txtest::Stopwatch watch;
  EXPECT_TRUE(thread.WaitForStop(150));
  EXPECT_GE(watch.ElapsedMs(), 100u);
}

TEST(WorkerThreadTest, WaitWhileRunningHonoursLimit) {
  ShortBody body(600);
  WorkerThread thread(&body);
  ASSERT_NE(0u, thread.Start(L"Sleeper", false));
  txtest::Stopwatch watch;
  thread.WaitWhileRunning(0);  // one test only
  EXPECT_LT(watch.ElapsedMs(), 300u);
  EXPECT_TRUE(thread.IsRunning());
  thread.WaitWhileRunning(INFINITE);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_GE(watch.ElapsedMs(), 500u);
}

TEST(WorkerThreadTest, StubbornBodyIsTerminatedAndObjectReusable) {
  StubbornBody body;
  WorkerThread thread(&body);
  DWORD id = thread.Start(L"Stubborn", true);
  ASSERT_NE(0u, id);
  HANDLE watch = Watch(id);
  WaitUntil(body.started);
  thread.Stop(200);
  EXPECT_TRUE(thread.IsRunning());
  EXPECT_TRUE(thread.Terminate());
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(watch, 5000));
  CloseHandle(watch);
}

TEST(WorkerThreadTest, DestroyingRunningStubbornThreadWaitsThenKills) {
  StubbornBody body;
  auto thread = std::make_unique<WorkerThread>(&body);
  DWORD id = thread->Start(L"StubbornDtor", false);
  ASSERT_NE(0u, id);
  HANDLE watch = Watch(id);
  WaitUntil(body.started);
  txtest::Stopwatch stopwatch;
  thread.reset();
  EXPECT_GE(stopwatch.ElapsedMs(), 4500u);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(watch, 5000));
  CloseHandle(watch);
}

namespace {

// A worker whose body uses a member of the derived class until it is told to stop.
class CountingWorker : public IWorker {
 public:
  explicit CountingWorker(std::atomic<bool>* body_ended_before_members_died)
      : IWorker(L"Counting", 2, 1000), flag_(body_ended_before_members_died) {}
  ~CountingWorker() override {
    Shutdown(StopTimeout());
    *flag_ = !Thread().IsRunning() && body_done_;
    counter_ = -1000000;  // what a body still running would see after this point
  }
  void run() override {
    entered = true;
    while (Thread().WaitForStop(10)) ++counter_;
    body_done_ = counter_ >= 0;
  }
  std::atomic<bool> entered{false};

 private:
  std::atomic<bool>* flag_;
  std::atomic<long> counter_{0};
  std::atomic<bool> body_done_{false};
};

}  // namespace

TEST(WorkerTest, DerivedWorkerStopsItsThreadBeforeItsMembersGo) {
  std::atomic<bool> clean{false};
  IWorker* worker = new CountingWorker(&clean);
  EXPECT_EQ(L"Counting", worker->Name());
  EXPECT_EQ(2, worker->StartOrder());
  EXPECT_EQ(1000, worker->StopTimeout());
  EXPECT_EQ(0, worker->UseCount());
  EXPECT_EQ(1, worker->AddUse());
  DWORD id = worker->Thread().Start(worker->Name(), true);
  ASSERT_NE(0u, id);
  HANDLE watch = Watch(id);
  WaitUntil(static_cast<CountingWorker*>(worker)->entered);
  DWORD before = GetTickCount();
  delete worker;
  EXPECT_LT(GetTickCount() - before, 4000u);
  EXPECT_TRUE(clean);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(watch, 0));
  CloseHandle(watch);
}

namespace {
DWORD WINAPI ExitZero(void*) { return 0; }
DWORD WINAPI ExitSeven(void*) { return 7; }
}  // namespace

TEST(ThreadFunctionsTest, RefuseNullArguments) {
  HANDLE none = nullptr;
  EXPECT_FALSE(utils::system::CloseHandleAndClear(nullptr));
  EXPECT_FALSE(utils::system::CloseHandleAndClear(none));
  EXPECT_FALSE(utils::system::IsHandleSignalled(nullptr));
  EXPECT_FALSE(utils::system::WaitForHandle(nullptr, 0));
  EXPECT_FALSE(utils::system::TerminateThreadHandle(nullptr));
  HANDLE out = nullptr;
  EXPECT_FALSE(utils::system::StartThread(&out, nullptr, nullptr, nullptr, false));
  EXPECT_FALSE(utils::system::StartThread(nullptr, &ExitZero, nullptr, nullptr,
                                          false));
  DWORD error = 0;
  EXPECT_EQ(nullptr, utils::system::OpenThreadById(0xFFFFFFF0u, THREAD_ALL_ACCESS, &error));
  EXPECT_NE(0u, error);
}

TEST(ThreadFunctionsTest, HandleHelpers) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, event);
  EXPECT_FALSE(utils::system::IsHandleSignalled(event));
  EXPECT_FALSE(utils::system::WaitForHandle(event, 10));
  SetEvent(event);
  EXPECT_TRUE(utils::system::IsHandleSignalled(event));
  EXPECT_TRUE(utils::system::WaitForHandle(event, INFINITE));
  EXPECT_TRUE(utils::system::CloseHandleAndClear(event));
  EXPECT_EQ(nullptr, event);

  HANDLE thread = nullptr;
  DWORD id = 0;
  ASSERT_TRUE(utils::system::StartThread(&thread, &ExitSeven, nullptr, &id, true));
  EXPECT_NE(0u, id);
  EXPECT_FALSE(utils::system::IsHandleSignalled(thread));  // suspended
  ResumeThread(thread);
  EXPECT_TRUE(utils::system::WaitForHandle(thread, 5000));
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(7u, code);
  utils::system::CloseHandleAndClear(thread);
}

namespace {

// Blocks in a synchronous read of a pipe nobody writes to.
class BlockedReader : public IRunnable {
 public:
  explicit BlockedReader(HANDLE pipe) : pipe_(pipe) {}
  void Execute(WorkerThread&) override {
    started = true;
    char byte = 0;
    DWORD read = 0;
    ok = ReadFile(pipe_, &byte, 1, &read, nullptr) != FALSE;
    error = GetLastError();
  }
  std::atomic<bool> started{false};
  std::atomic<bool> ok{true};
  std::atomic<DWORD> error{0};

 private:
  HANDLE pipe_;
};

}  // namespace

TEST(ThreadFunctionsTest, CancelThreadIoEndsBlockedRead) {
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  BlockedReader body(read_end);
  WorkerThread thread(&body);
  utils::system::CancelThreadIo(thread);  // no thread yet: nothing happens
  ASSERT_NE(0u, thread.Start(L"BlockedReader", false));
  WaitUntil(body.started);
  Sleep(200);  // let it reach the read
  utils::system::CancelThreadIo(thread);
  thread.WaitWhileRunning(3000);
  bool cancelled = !thread.IsRunning();
  if (!cancelled) {
    // Fallback so the test leaves no blocked thread behind.
    CloseHandle(write_end);
    write_end = nullptr;
    thread.WaitWhileRunning(3000);
  }
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(body.ok);
  EXPECT_EQ(static_cast<DWORD>(ERROR_OPERATION_ABORTED), body.error.load());
  thread.Terminate();
  CloseHandle(read_end);
  if (write_end != nullptr) CloseHandle(write_end);
}

namespace {

// Records which WorkerThread the body's own thread reports as current.
class CurrentBody : public IRunnable {
 public:
  void Execute(WorkerThread& thread) override {
    seen_from_body = WorkerThread::Current();
    ran_on = &thread;
  }
  std::atomic<const WorkerThread*> seen_from_body{nullptr};
  std::atomic<const WorkerThread*> ran_on{nullptr};
};

}  // namespace

TEST(WorkerThreadTest, CurrentIsTheBodysOwnThreadAndNullElsewhere) {
  CurrentBody body;
  WorkerThread thread(&body);
  ASSERT_NE(0u, thread.Start(L"Current", false));
  thread.WaitWhileRunning(10000);
  EXPECT_FALSE(thread.IsRunning());
  EXPECT_EQ(&thread, body.seen_from_body.load());
  EXPECT_EQ(&thread, body.ran_on.load());
  EXPECT_EQ(nullptr, WorkerThread::Current());
}

// Another process made the stop-event names of the coming thread identifiers first: locked
// against everyone, or open to everyone and set every few milliseconds. Each worker still gets a
// stop event of its own, runs until it is asked to stop, and stops when asked.
TEST(WorkerThreadTest, StopEventNamesMadeFirstByAnotherProcessNeitherStopNorBlockTheWorker) {
  for (bool open_and_set : {false, true}) {
    SCOPED_TRACE(open_and_set ? "open to everyone and set" : "locked against everyone");
    txtest::NameSquatter squatter(L"TxSquattedWorker", open_and_set);
    ASSERT_TRUE(squatter.Ready());
    for (int round = 0; round < 6; ++round) {
      PollingBody body;
      WorkerThread thread(&body);
      const DWORD id = thread.Start(L"TxSquattedWorker", true);
      ASSERT_NE(0u, id) << "round " << round;
      ASSERT_TRUE(squatter.Covers(id)) << id;
      ASSERT_TRUE(thread.StopEvent() != nullptr);
      EXPECT_FALSE(thread.StopEvent()->IsNamed());
      WaitUntil(body.started);
      EXPECT_TRUE(body.saw_event_at_entry);
      EXPECT_FALSE(body.stop_requested_at_entry);
      Sleep(150);
      EXPECT_TRUE(thread.IsRunning()) << "round " << round;
      EXPECT_FALSE(thread.IsStopRequested());
      EXPECT_FALSE(body.finished);
      thread.Stop(5000);
      EXPECT_FALSE(thread.IsRunning());
      EXPECT_TRUE(body.finished);
    }
    EXPECT_TRUE(squatter.Running());
  }
}

namespace {

using LockLoaderLockFn = LONG(NTAPI*)(ULONG flags, ULONG* state, ULONG_PTR* cookie);
using UnlockLoaderLockFn = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);

struct StartWithoutEvent {
  bool under_loader_lock = false;
  LockLoaderLockFn lock = nullptr;
  UnlockLoaderLockFn unlock = nullptr;
  bool locked = false;
  DWORD id = 1;
  HANDLE handle_left = INVALID_HANDLE_VALUE;
  DWORD thread_id_left = 1;
  PollingBody body;
};

DWORD WINAPI StartWorkerWithoutStopEvent(void* parameter) {
  auto* run = static_cast<StartWithoutEvent*>(parameter);
  ULONG_PTR cookie = 0;
  // As in a DllMain: under the loader lock no thread can start or end.
  if (run->under_loader_lock) run->locked = run->lock(0, nullptr, &cookie) >= 0;
  {
    WorkerThread thread(&run->body);
    thread.SetStopEventFailure(true);
    run->id = thread.Start(L"TxNoStopEvent", false);
    run->handle_left = thread.Handle();
    run->thread_id_left = thread.ThreadId();
  }
  if (run->locked) run->unlock(0, cookie);
  return 0;
}

}  // namespace

// Without a stop event the body is never run and Start answers 0 with no thread left, also when
// its caller holds the loader lock, under which a resumed thread could neither start nor end.
TEST(WorkerThreadTest, StartWithoutAStopEventRunsNothingAndReturnsUnderTheLoaderLockToo) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto lock = reinterpret_cast<LockLoaderLockFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
  auto unlock =
      reinterpret_cast<UnlockLoaderLockFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
  for (bool under_loader_lock : {false, true}) {
    SCOPED_TRACE(under_loader_lock ? "under the loader lock" : "outside the loader lock");
    if (under_loader_lock && (lock == nullptr || unlock == nullptr)) {
      ADD_FAILURE() << "no loader-lock entry points";
      continue;
    }
    StartWithoutEvent run;
    run.under_loader_lock = under_loader_lock;
    run.lock = lock;
    run.unlock = unlock;
    HANDLE caller = CreateThread(nullptr, 0, &StartWorkerWithoutStopEvent, &run, 0, nullptr);
    ASSERT_NE(nullptr, caller);
    const DWORD waited = WaitForSingleObject(caller, 30000);
    CloseHandle(caller);
    if (waited != WAIT_OBJECT_0) {
      ADD_FAILURE() << "Start did not return";
      fflush(stdout);
      // The caller holds the loader lock for good: the process could not even exit.
      TerminateProcess(GetCurrentProcess(), 3);
    }
    EXPECT_EQ(under_loader_lock, run.locked);
    EXPECT_EQ(0u, run.id);
    EXPECT_EQ(nullptr, run.handle_left);
    EXPECT_EQ(0u, run.thread_id_left);
    Sleep(100);
    EXPECT_FALSE(run.body.started);
  }
}
