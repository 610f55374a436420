#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/bus/workers.h"
#include "foundation/logging/debug.h"
#include "foundation/sync/synchronization.h"
#include "system/threads/worker.h"

using sdk::core::Workers;
using utils::debug::Debug;
using utils::system::IWorker;
using utils::system::ScopedLock;
using utils::system::Synchronization;

namespace {

// Names of workers whose bodies returned, in the order they returned.
class Journal {
 public:
  void Add(const std::wstring& name) {
    ScopedLock hold(lock_);
    names_.push_back(name);
  }
  std::vector<std::wstring> Names() {
    ScopedLock hold(lock_);
    return names_;
  }

 private:
  Synchronization lock_;
  std::vector<std::wstring> names_;
};

// Obedient workers leave on their stop event; stubborn ones only when released.
class TestWorker : public IWorker {
 public:
  TestWorker(const std::wstring& name, int32_t start_order, int32_t stop_timeout_ms, bool obedient,
             Journal* journal = nullptr)
      : IWorker(name, start_order, stop_timeout_ms), obedient_(obedient), journal_(journal) {}
  ~TestWorker() override {
    Release();
    Shutdown();
  }

  void run() override {
    InterlockedExchange(&started_, 1);
    if (obedient_) {
      while (Thread().WaitForStop(10)) {
      }
    } else {
      while (InterlockedCompareExchange(&released_, 0, 0) == 0) Sleep(10);
    }
    if (journal_ != nullptr) journal_->Add(Name());
    InterlockedExchange(&ended_, 1);
  }

  void Release() { InterlockedExchange(&released_, 1); }
  bool Started() { return InterlockedCompareExchange(&started_, 0, 0) != 0; }
  bool Ended() { return InterlockedCompareExchange(&ended_, 0, 0) != 0; }

 private:
  const bool obedient_;
  Journal* journal_;
  volatile LONG started_ = 0;
  volatile LONG released_ = 0;
  volatile LONG ended_ = 0;
};

std::shared_ptr<TestWorker> MakeWorker(const std::wstring& name, int32_t start_order, bool obedient = true,
                                       Journal* journal = nullptr, int32_t stop_timeout_ms = 5000) {
  return std::make_shared<TestWorker>(name, start_order, stop_timeout_ms, obedient, journal);
}

bool WaitUntil(TestWorker& worker, bool (TestWorker::*state)(), DWORD limit_ms = 10000) {
  for (DWORD waited = 0; waited < limit_ms; waited += 10) {
    if ((worker.*state)()) return true;
    Sleep(10);
  }
  return (worker.*state)();
}

// Sends the process logger's lines to a scratch file at level 3 for the test's duration.
class WorkersLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    directory_ = std::wstring(temp) + L"tx_workers_" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(directory_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    log_file_ = directory_ + L"\\workers_debug.log";
    DeleteFileW(log_file_.c_str());
    previous_level_ = Debug::Instance().GetLevel();
    Debug::Instance().SetLogFile(log_file_);
    Debug::Instance().SetLevel(3);
  }
  void TearDown() override {
    Debug::Instance().SetLogFile(L"");
    Debug::Instance().SetLevel(previous_level_);
    DeleteFileW(log_file_.c_str());
    RemoveDirectoryW(directory_.c_str());
  }

  // The registry's log lines written so far, from "[Workers::" on, without line ends.
  std::vector<std::string> RegistryLines() {
    std::vector<std::string> lines;
    FILE* file = _wfopen(log_file_.c_str(), L"rb");
    if (file == nullptr) return lines;
    std::string bytes;
    char chunk[4096];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0) bytes.append(chunk, got);
    fclose(file);
    size_t start = 0;
    while (start < bytes.size()) {
      size_t end = bytes.find('\n', start);
      if (end == std::string::npos) end = bytes.size();
      std::string line = bytes.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t tag = line.find("[Workers::");
      if (tag != std::string::npos) lines.push_back(line.substr(tag));
      start = end + 1;
    }
    return lines;
  }

  std::wstring directory_;
  std::wstring log_file_;
  int32_t previous_level_ = 2;
};

}  // namespace

TEST_F(WorkersLogTest, StartsByAscendingAndStopsByDescendingStartOrderNameOrderWithin) {
  Journal journal;
  auto late = MakeWorker(L"Late", 2, true, &journal);
  auto scheduler = MakeWorker(L"Scheduler", 1, true, &journal);
  auto agent = MakeWorker(L"Agent", 1, true, &journal);
  {
    Workers workers;
    ASSERT_TRUE(workers.Register(L"Late", late));
    ASSERT_TRUE(workers.Register(L"Scheduler", scheduler));
    ASSERT_TRUE(workers.Register(L"Agent", agent));
    workers.StartAll();
    for (auto* worker : {late.get(), scheduler.get(), agent.get()}) {
      ASSERT_TRUE(WaitUntil(*worker, &TestWorker::Started));
      EXPECT_TRUE(worker->Thread().IsRunning());
    }
    // The stop event carries the worker's name and its thread's identifier in hex.
    wchar_t hex[16] = {};
    swprintf(hex, 16, L"%lx", static_cast<unsigned long>(agent->Thread().ThreadId()));
    EXPECT_EQ(agent->Thread().StopEvent()->Name(), std::wstring(L"Agent_") + hex);

    EXPECT_TRUE(workers.StopAll(false));
    for (auto* worker : {late.get(), scheduler.get(), agent.get()}) EXPECT_FALSE(worker->Thread().IsRunning());
    // Each stop waits for its thread, so the bodies returned in stop order.
    EXPECT_EQ(journal.Names(), (std::vector<std::wstring>{L"Late", L"Agent", L"Scheduler"}));
  }
  EXPECT_EQ(RegistryLines(), (std::vector<std::string>{
                                 "[Workers::Register] Registering worker (Late)...",
                                 "[Workers::Register] Registering worker (Scheduler)...",
                                 "[Workers::Register] Registering worker (Agent)...",
                                 "[Workers::Start] Starting worker (Agent)...",
                                 "[Workers::Start] Starting worker (Scheduler)...",
                                 "[Workers::Start] Starting worker (Late)...",
                                 "[Workers::Stop] Stopping worker (Late)...",
                                 "[Workers::Stop] Stopping worker (Agent)...",
                                 "[Workers::Stop] Stopping worker (Scheduler)...",
                                 // The destructor's own StopAll.
                                 "[Workers::Stop] Stopping worker (Late)...",
                                 "[Workers::Stop] Stopping worker (Agent)...",
                                 "[Workers::Stop] Stopping worker (Scheduler)...",
                             }));
}

TEST_F(WorkersLogTest, StartOfARunningOrUnknownWorkerAnswersFalseAndLogsNothing) {
  auto agent = MakeWorker(L"Agent", 1);
  Workers workers;
  ASSERT_TRUE(workers.Register(L"Agent", agent));
  ASSERT_TRUE(workers.Start(L"Agent"));
  EXPECT_FALSE(workers.Start(L"Agent"));
  EXPECT_FALSE(workers.Start(L"Missing"));
  EXPECT_FALSE(workers.Stop(L"Missing", true));
  EXPECT_EQ(RegistryLines(), (std::vector<std::string>{"[Workers::Register] Registering worker (Agent)...",
                                                       "[Workers::Start] Starting worker (Agent)..."}));
  EXPECT_TRUE(workers.Stop(L"Agent", false));
}

TEST(WorkersTest, WorkersInUseStopOnlyWhenForced) {
  auto agent = MakeWorker(L"Agent", 1);
  auto scheduler = MakeWorker(L"Scheduler", 1);
  Workers workers;
  ASSERT_TRUE(workers.Register(L"Agent", agent));
  ASSERT_TRUE(workers.Register(L"Scheduler", scheduler));
  workers.StartAll();
  ASSERT_TRUE(WaitUntil(*agent, &TestWorker::Started));
  ASSERT_TRUE(WaitUntil(*scheduler, &TestWorker::Started));

  std::shared_ptr<IWorker> lent = workers.LockForUse(L"Scheduler");
  EXPECT_EQ(lent.get(), scheduler.get());
  EXPECT_EQ(scheduler->UseCount(), 1);
  EXPECT_TRUE(workers.MarkInUse(L"Scheduler"));
  EXPECT_EQ(scheduler->UseCount(), 2);
  EXPECT_FALSE(workers.LockForUse(L"Missing"));
  EXPECT_FALSE(workers.MarkInUse(L"Missing"));

  EXPECT_FALSE(workers.Stop(L"Scheduler", false));
  EXPECT_TRUE(scheduler->Thread().IsRunning());
  EXPECT_FALSE(workers.StopAll(false));
  EXPECT_FALSE(agent->Thread().IsRunning());
  EXPECT_TRUE(scheduler->Thread().IsRunning());

  EXPECT_TRUE(workers.StopAll(true));
  EXPECT_FALSE(scheduler->Thread().IsRunning());
  EXPECT_TRUE(scheduler->Ended());  // left through its stop event, not killed
  // Nothing lowers the use count.
  EXPECT_EQ(scheduler->UseCount(), 2);
}

TEST(WorkersTest, WorkerIgnoringItsStopEventIsTerminatedAfterItsTimeOut) {
  auto stubborn = MakeWorker(L"Stubborn", 1, false, nullptr, 200);
  Workers workers;
  ASSERT_TRUE(workers.Register(L"Stubborn", stubborn));
  ASSERT_TRUE(workers.Start(L"Stubborn"));
  ASSERT_TRUE(WaitUntil(*stubborn, &TestWorker::Started));

  EXPECT_TRUE(workers.Stop(L"Stubborn", false));
  EXPECT_FALSE(stubborn->Thread().IsRunning());
  EXPECT_FALSE(stubborn->Ended());
  // The terminated thread's handle is gone, so the worker can be started again.
  EXPECT_EQ(stubborn->Thread().Handle(), nullptr);
  stubborn->Release();
}

// A stop time-out of -1 must not make the core's teardown wait for ever on a worker that never
// looks at its stop event.
TEST(WorkersTest, NegativeStopTimeOutStillEndsInAKill) {
  auto stubborn = MakeWorker(L"Stubborn", 1, false, nullptr, -1);
  Workers workers;
  ASSERT_TRUE(workers.Register(L"Stubborn", stubborn));
  ASSERT_TRUE(workers.Start(L"Stubborn"));
  ASSERT_TRUE(WaitUntil(*stubborn, &TestWorker::Started));
  HANDLE stopped = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(stopped, nullptr);
  bool answer = false;
  std::thread stopper([&] {
    answer = workers.StopAll(true);
    SetEvent(stopped);
  });
  const DWORD waited = WaitForSingleObject(stopped, 20000);
  // Let a stop that waits for ever go, so that the test can end.
  stubborn->Release();
  stopper.join();
  CloseHandle(stopped);
  EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "the stop did not return";
  EXPECT_TRUE(answer);
  EXPECT_FALSE(stubborn->Ended());
  EXPECT_EQ(workers.KilledCount(), 1);
}

TEST(WorkersTest, SecondRegistrationUnderATakenNameIsRefusedAndReleased) {
  auto first = MakeWorker(L"Agent", 1);
  auto second = MakeWorker(L"Agent", 2);
  std::weak_ptr<TestWorker> second_alive = second;
  Workers workers;
  ASSERT_TRUE(workers.Register(L"Agent", first));
  EXPECT_FALSE(workers.Register(L"Agent", std::move(second)));
  EXPECT_TRUE(second_alive.expired());
  EXPECT_EQ(workers.LockForUse(L"Agent").get(), first.get());
}

TEST(WorkersTest, DestructorStopsIdleWorkersAndLeavesLentOnesToTheirHolder) {
  std::weak_ptr<TestWorker> lent_alive;
  std::shared_ptr<IWorker> lent;
  std::weak_ptr<TestWorker> idle_alive;
  {
    auto idle = MakeWorker(L"Idle", 1);
    auto busy = MakeWorker(L"Busy", 1);
    idle_alive = idle;
    lent_alive = busy;
    Workers workers;
    ASSERT_TRUE(workers.Register(L"Idle", std::move(idle)));
    ASSERT_TRUE(workers.Register(L"Busy", busy));
    workers.StartAll();
    ASSERT_TRUE(WaitUntil(*busy, &TestWorker::Started));
    lent = workers.LockForUse(L"Busy");
    busy.reset();
  }
  EXPECT_TRUE(idle_alive.expired());
  std::shared_ptr<TestWorker> busy = lent_alive.lock();
  ASSERT_TRUE(busy);
  EXPECT_TRUE(busy->Thread().IsRunning());
  busy.reset();
  lent.reset();  // the last holder: the worker stops its thread as it goes
  EXPECT_TRUE(lent_alive.expired());
}

TEST(WorkersTest, EmptyReferenceIsRegisteredButNeverUsed) {
  Workers workers;
  ASSERT_TRUE(workers.Register(L"Empty", nullptr));
  EXPECT_FALSE(workers.Register(L"Empty", MakeWorker(L"Empty", 1)));
  EXPECT_FALSE(workers.Start(L"Empty"));
  workers.StartAll();
  EXPECT_FALSE(workers.LockForUse(L"Empty"));
  EXPECT_FALSE(workers.MarkInUse(L"Empty"));
  EXPECT_TRUE(workers.Stop(L"Empty", false));
  EXPECT_TRUE(workers.StopAll(false));
}

TEST(WorkersTest, ReleaseAllDestroysWhatNobodyElseHoldsAndEmptiesTheRegistry) {
  Workers workers;
  auto held = MakeWorker(L"Held", 1);
  std::weak_ptr<TestWorker> released = [&] {
    auto worker = MakeWorker(L"Released", 1);
    EXPECT_TRUE(workers.Register(L"Released", worker));
    return std::weak_ptr<TestWorker>(worker);
  }();
  ASSERT_TRUE(workers.Register(L"Held", held));
  workers.StartAll();
  ASSERT_TRUE(WaitUntil(*held, &TestWorker::Started));

  workers.ReleaseAll();

  // The released worker's destructor stopped its thread; the held one is its holder's now.
  EXPECT_TRUE(released.expired());
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_TRUE(held->Thread().IsRunning());
  EXPECT_FALSE(workers.Start(L"Held"));
  EXPECT_FALSE(workers.LockForUse(L"Held"));
  EXPECT_TRUE(workers.StopAll(true));
  EXPECT_TRUE(held->Shutdown());
}
