#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "foundation/sync/event.h"
#include "foundation/sync/named_object.h"
#include "foundation/sync/synchronization.h"
#include "system/security/privileges.h"
#include "tests/support/test_files.h"

using txtest::UniqueTag;
using utils::system::Event;
using utils::system::ScopedLock;
using utils::system::SharedLock;
using utils::system::Synchronization;

namespace {

// Runs a function on a thread of its own; Wait answers false when it has not ended in time.
class TestThread {
 public:
  template <typename F>
  explicit TestThread(F f) : body_(new Body<F>(f)) {
    handle_ = CreateThread(nullptr, 0, &TestThread::Run, body_, 0, nullptr);
  }
  ~TestThread() {
    if (Wait(30000)) {
      delete body_;
    }  // else leaked: the thread may still use it
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  bool Wait(DWORD timeout_ms) { return handle_ != nullptr && WaitForSingleObject(handle_, timeout_ms) == WAIT_OBJECT_0; }
  bool Started() const { return handle_ != nullptr; }

 private:
  struct BodyBase {
    virtual ~BodyBase() = default;
    virtual void Call() = 0;
  };
  template <typename F>
  struct Body : BodyBase {
    explicit Body(F f) : f_(f) {}
    void Call() override { f_(); }
    F f_;
  };
  static DWORD WINAPI Run(void* body) {
    static_cast<BodyBase*>(body)->Call();
    return 0;
  }
  BodyBase* body_;
  HANDLE handle_ = nullptr;
};

}  // namespace

// --- Event ----------------------------------------------------------------------------------

TEST(EventTest, UnnamedEventStartsClearAndIsManualReset) {
  Event event;
  ASSERT_NE(event.Handle(), nullptr);
  EXPECT_FALSE(event.IsSet());
  EXPECT_TRUE(Event::Set(event.Handle()));
  EXPECT_TRUE(event.IsSet());
  EXPECT_TRUE(event.IsSet()) << "manual reset: a wait does not clear it";
  EXPECT_TRUE(Event::Reset(event.Handle()));
  EXPECT_FALSE(event.IsSet());
}

TEST(EventTest, WithoutCreateThereIsNoKernelObject) {
  Event event(UniqueTag(L"TxSyncNoCreate"), false);
  EXPECT_EQ(event.Handle(), nullptr);
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.Set());
  EXPECT_FALSE(event.Reset());
  EXPECT_FALSE(Event::Set(nullptr));
  EXPECT_EQ(event.Wait(0), WAIT_FAILED);
}

// A name that is taken is never shared: the second event is an unnamed one of its own.
TEST(EventTest, ASecondEventOfTheSameNameIsItsOwn) {
  const std::wstring name = UniqueTag(L"TxSyncShared");
  Event first(name, true);
  Event second(name, true);
  ASSERT_NE(first.Handle(), nullptr);
  ASSERT_NE(second.Handle(), nullptr);
  EXPECT_TRUE(first.IsNamed());
  EXPECT_FALSE(second.IsNamed());
  EXPECT_EQ(second.Name(), name);
  first.Set();
  EXPECT_FALSE(second.IsSet());
  second.Set();
  first.Reset();
  EXPECT_TRUE(second.IsSet());
  // The name reaches the first one.
  HANDLE outside = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
  ASSERT_NE(outside, nullptr);
  SetEvent(outside);
  CloseHandle(outside);
  EXPECT_TRUE(first.IsSet());
}

namespace {

// An object of the name made first by somebody else, under an access list given as SDDL (null: a
// null DACL, open to everyone).
HANDLE Squat(const std::wstring& name, const wchar_t* access_list, bool mutex, bool initially_set) {
  SECURITY_DESCRIPTOR open_descriptor;
  PSECURITY_DESCRIPTOR descriptor = &open_descriptor;
  if (access_list) {
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(access_list, SDDL_REVISION_1, &descriptor, nullptr)) {
      return nullptr;
    }
  } else {
    InitializeSecurityDescriptor(&open_descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&open_descriptor, TRUE, nullptr, FALSE);
  }
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
  HANDLE handle = mutex ? CreateMutexW(&attributes, FALSE, name.c_str())
                        : CreateEventW(&attributes, TRUE, initially_set ? TRUE : FALSE, name.c_str());
  if (access_list) LocalFree(descriptor);
  return handle;
}

}  // namespace

TEST(EventTest, ANameTakenByAnotherObjectGivesAnUnnamedEventOfItsOwn) {
  struct Case {
    const char* what;
    const wchar_t* access_list;
    bool mutex;
  } cases[] = {
      {"event locked against us", L"D:", false},
      {"event open to everyone, set", nullptr, false},
      {"mutex of the name", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring name = UniqueTag(L"TxSyncSquatted");
    HANDLE squatted = Squat(name, c.access_list, c.mutex, true);
    ASSERT_NE(squatted, nullptr) << GetLastError();
    {
      Event event(name, true);
      ASSERT_NE(event.Handle(), nullptr);
      EXPECT_FALSE(event.IsNamed());
      EXPECT_FALSE(event.IsSet());
      EXPECT_TRUE(event.Set());
      EXPECT_TRUE(event.IsSet());
      if (!c.mutex && !c.access_list) {
        // Each side's state is its own.
        ResetEvent(squatted);
        EXPECT_TRUE(event.IsSet());
        SetEvent(squatted);
        event.Reset();
        EXPECT_FALSE(event.IsSet());
      }
    }
    CloseHandle(squatted);
  }
}

TEST(NamedObjectTest, EveryKindIsNamedOnlyWhenThisCallMadeIt) {
  struct Kind {
    const char* name;
    HANDLE (*create)(const std::wstring&, bool*);
  } kinds[] = {
      {"event", [](const std::wstring& n, bool* named) { return utils::system::CreateOwnEvent(n, true, false, named); }},
      {"job", [](const std::wstring& n, bool* named) { return utils::system::CreateOwnJobObject(n, named); }},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const std::wstring name = UniqueTag(L"TxSyncKind");
    bool named = false;
    HANDLE first = kind.create(name, &named);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(named);
    HANDLE second = kind.create(name, &named);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(named);
    named = true;
    HANDLE unnamed = kind.create(std::wstring(), &named);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_FALSE(named);
    CloseHandle(unnamed);
    CloseHandle(second);
    CloseHandle(first);
  }
}

TEST(EventTest, NamedEventCarriesTheStandardAccessList) {
  Event event(UniqueTag(L"TxSyncSecured"), true);
  ASSERT_NE(event.Handle(), nullptr);
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(event.Handle(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  std::vector<std::wstring> trustees;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(&allowed->SidStart, &text));
    trustees.push_back(text);
    LocalFree(text);
  }
  LocalFree(descriptor);
  const std::wstring user = utils::system::GetProcessUserSidText();
  ASSERT_FALSE(user.empty());
  // The order of allow entries is the list builder's; the set of trustees is what counts.
  std::sort(trustees.begin(), trustees.end());
  std::vector<std::wstring> expected{L"S-1-5-18", L"S-1-5-32-544", user};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(trustees, expected);
}

// --- Synchronization and ScopedLock ------------------------------------------------------------

TEST(SynchronizationTest, ReentrantForOwnerExclusiveForOthers) {
  Synchronization lock;
  ASSERT_TRUE(lock.IsInitialized());
  lock.Enter();
  EXPECT_TRUE(lock.TryEnter()) << "the owner may enter again";
  std::atomic<int> other(-1);
  {
    TestThread thread([&] { other = lock.TryEnter() ? 1 : 0; });
    ASSERT_TRUE(thread.Wait(10000));
  }
  EXPECT_EQ(other.load(), 0);
  lock.Leave();
  lock.Leave();
  {
    TestThread thread([&] {
      other = lock.TryEnter() ? 1 : 0;
      if (other == 1) lock.Leave();
    });
    ASSERT_TRUE(thread.Wait(10000));
  }
  EXPECT_EQ(other.load(), 1);
}

TEST(SynchronizationTest, ScopedLockHoldsForItsScope) {
  Synchronization lock;
  auto try_from_other_thread = [&lock] {
    std::atomic<int> got(-1);
    TestThread thread([&] {
      got = lock.TryEnter() ? 1 : 0;
      if (got == 1) lock.Leave();
    });
    thread.Wait(10000);
    return got.load();
  };
  {
    ScopedLock guard(lock);
    EXPECT_EQ(try_from_other_thread(), 0);
  }
  EXPECT_EQ(try_from_other_thread(), 1);
}

// --- SharedLock ------------------------------------------------------------------------------

TEST(SharedLockTest, TryExclusiveFailsWhileAReaderIsRegisteredAndHoldsNothing) {
  SharedLock lock;
  ASSERT_TRUE(lock.AcquireShared(true));
  EXPECT_FALSE(lock.AcquireExclusive(true, 0));
  // The critical section was left: another thread can still register as a reader at once.
  std::atomic<int> got(-1);
  {
    TestThread thread([&] {
      got = lock.AcquireShared(true) ? 1 : 0;
      if (got == 1) lock.ReleaseShared();
    });
    ASSERT_TRUE(thread.Wait(10000));
  }
  EXPECT_EQ(got.load(), 1);
  EXPECT_TRUE(lock.ReleaseShared());
  EXPECT_EQ(lock.ReaderCount(), 0);
}

TEST(SharedLockTest, ExclusiveHolderShutsOutReadersUntilReleased) {
  SharedLock lock;
  ASSERT_TRUE(lock.AcquireExclusive(true, 0));
  std::atomic<int> got(-1);
  {
    TestThread thread([&] { got = lock.AcquireShared(true) ? 1 : 0; });
    ASSERT_TRUE(thread.Wait(10000));
  }
  EXPECT_EQ(got.load(), 0) << "try mode answers false at once";
  EXPECT_EQ(lock.ReaderCount(), 0);
  lock.ReleaseExclusive();
  EXPECT_TRUE(lock.AcquireShared(true));
  lock.ReleaseShared();
}

TEST(SharedLockTest, BlockingExclusiveWaitsForRegisteredReadersAndBlocksNewOnes) {
  SharedLock lock;
  ASSERT_TRUE(lock.AcquireShared(false));
  ASSERT_TRUE(lock.AcquireShared(false));  // two registrations, both released below
  std::atomic<int> writer_state(0);        // 1 waiting, 2 acquired, 3 released
  std::atomic<bool> writer_result(false);
  Event writer_acquired;
  TestThread writer([&] {
    writer_state = 1;
    writer_result = lock.AcquireExclusive(false, INFINITE);
    writer_state = 2;
    writer_acquired.Set();
    Sleep(200);  // a reader arriving now must wait for the release
    writer_state = 3;
    lock.ReleaseExclusive();
  });
  while (writer_state.load() == 0) Sleep(1);
  Sleep(100);
  EXPECT_EQ(writer_state.load(), 1) << "the writer must wait for the readers";
  lock.ReleaseShared();
  Sleep(50);
  EXPECT_EQ(writer_state.load(), 1) << "one reader is still registered";
  lock.ReleaseShared();
  ASSERT_EQ(writer_acquired.Wait(10000), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_TRUE(writer_result.load());
  // A reader that arrives while the writer holds the lock blocks until it is released.
  ASSERT_TRUE(lock.AcquireShared(false));
  EXPECT_EQ(writer_state.load(), 3);
  lock.ReleaseShared();
  ASSERT_TRUE(writer.Wait(10000));
}

TEST(SharedLockTest, BlockingExclusiveTimesOutHoldingTheCriticalSection) {
  SharedLock lock;
  ASSERT_TRUE(lock.AcquireShared(false));
  std::atomic<int> result(-1);
  std::atomic<int> reader_during_hold(-1);
  {
    TestThread writer([&] {
      result = lock.AcquireExclusive(false, 100) ? 1 : 0;
      // Timed out, but still holding: new readers cannot register.
      TestThread reader([&] { reader_during_hold = lock.AcquireShared(true) ? 1 : 0; });
      reader.Wait(10000);
      lock.ReleaseExclusive();
    });
    ASSERT_TRUE(writer.Wait(10000));
  }
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(reader_during_hold.load(), 0);
  lock.ReleaseShared();
  EXPECT_TRUE(lock.AcquireExclusive(true, 0));
  lock.ReleaseExclusive();
}

TEST(SharedLockTest, ReleaseWithoutReaderLeavesCountAtZero) {
  SharedLock lock;
  EXPECT_TRUE(lock.ReleaseShared());
  EXPECT_TRUE(lock.ReleaseShared());
  EXPECT_EQ(lock.ReaderCount(), 0);
  EXPECT_TRUE(lock.AcquireExclusive(false, 0));
  lock.ReleaseExclusive();
  // The spurious releases did not cancel a later real registration.
  ASSERT_TRUE(lock.AcquireShared(false));
  EXPECT_EQ(lock.ReaderCount(), 1);
  EXPECT_FALSE(lock.AcquireExclusive(true, 0));
  lock.ReleaseShared();
}

TEST(SharedLockTest, AnExclusiveHolderMayAlsoReadOnItsOwnThread) {
  SharedLock lock;
  ASSERT_TRUE(lock.AcquireExclusive(false, INFINITE));
  EXPECT_TRUE(lock.AcquireShared(true)) << "the critical section is re-entrant for its holder";
  EXPECT_EQ(lock.ReaderCount(), 1);
  std::atomic<int> other(-1);
  {
    TestThread thread([&] { other = lock.AcquireShared(true) ? 1 : 0; });
    ASSERT_TRUE(thread.Wait(10000));
  }
  EXPECT_EQ(other.load(), 0) << "other readers still wait for the holder";
  lock.ReleaseShared();
  lock.ReleaseExclusive();
  {
    TestThread thread([&] {
      other = lock.AcquireExclusive(true, 0) ? 1 : 0;
      if (other == 1) lock.ReleaseExclusive();
    });
    ASSERT_TRUE(thread.Wait(10000));
  }
  EXPECT_EQ(other.load(), 1);
}

// Readers and writers that never meet make no call on the no-readers event: only a holder that
// has to wait for readers is signalled.
TEST(SharedLockTest, WithoutContentionTheEventIsNeverTouched) {
  SharedLock lock;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(lock.AcquireShared(i % 2 == 0));
    ASSERT_TRUE(lock.AcquireShared(false));  // a second reader beside the first
    lock.ReleaseShared();
    lock.ReleaseShared();
    ASSERT_TRUE(lock.AcquireExclusive(i % 3 == 0, i % 2 ? INFINITE : 0));
    lock.ReleaseExclusive();
  }
  EXPECT_TRUE(lock.ReleaseShared()) << "a release without a reader, no holder waiting";
  ASSERT_TRUE(lock.AcquireShared(true));
  EXPECT_FALSE(lock.AcquireExclusive(true, 0)) << "try mode does not wait";
  lock.ReleaseShared();
  EXPECT_EQ(lock.EventCallCount(), 0);
  EXPECT_EQ(lock.ReaderCount(), 0);

  // A holder that waits is woken by the last reader out.
  ASSERT_TRUE(lock.AcquireShared(false));
  std::atomic<int> acquired(-1);
  TestThread writer([&] {
    acquired = lock.AcquireExclusive(false, INFINITE) ? 1 : 0;
    lock.ReleaseExclusive();
  });
  while (lock.EventCallCount() == 0) Sleep(1);  // the holder is waiting
  lock.ReleaseShared();
  ASSERT_TRUE(writer.Wait(10000));
  EXPECT_EQ(acquired.load(), 1);
  EXPECT_GT(lock.EventCallCount(), 1);
}

namespace {

// Now and then the last reader out pauses before it signals: another reader registers meanwhile,
// so writers meet a no-readers signal that is already stale.
void PauseSomeReleases() {
  static thread_local unsigned calls = 0;
  if ((++calls & 15) == 0) Sleep(1);
}

struct ReleaseHookScope {
  ReleaseHookScope() { SharedLock::SetReleaseHookForTesting(&PauseSomeReleases); }
  ~ReleaseHookScope() { SharedLock::SetReleaseHookForTesting(nullptr); }
};

}  // namespace

namespace {

HANDLE g_in_window = nullptr;
HANDLE g_proceed = nullptr;

void HoldReleaseWindow() {
  SetEvent(g_in_window);
  WaitForSingleObject(g_proceed, 10000);
}

}  // namespace

// The last reader out has brought the count to zero but not yet signalled when a new reader
// registers; its late signal is then stale. A writer arriving now must still wait for that reader.
TEST(SharedLockTest, StaleNoReadersSignalDoesNotAdmitAWriter) {
  SharedLock lock;
  g_in_window = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_proceed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(g_in_window, nullptr);
  ASSERT_NE(g_proceed, nullptr);
  ASSERT_TRUE(lock.AcquireShared(false));  // reader A
  SharedLock::SetReleaseHookForTesting(&HoldReleaseWindow);
  TestThread leaving([&] { lock.ReleaseShared(); });
  ASSERT_EQ(WaitForSingleObject(g_in_window, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  SharedLock::SetReleaseHookForTesting(nullptr);
  ASSERT_TRUE(lock.AcquireShared(false));  // reader B registers inside A's window
  SetEvent(g_proceed);
  ASSERT_TRUE(leaving.Wait(10000));  // A has signalled: the signal is stale, B is registered

  std::atomic<int> writer_state(0);
  TestThread writer([&] {
    lock.AcquireExclusive(false, INFINITE);
    writer_state = 1;
    lock.ReleaseExclusive();
  });
  Sleep(300);
  EXPECT_EQ(writer_state.load(), 0) << "a writer ran while reader B was registered";
  lock.ReleaseShared();  // B leaves
  EXPECT_TRUE(writer.Wait(10000));
  EXPECT_EQ(writer_state.load(), 1);
  CloseHandle(g_in_window);
  CloseHandle(g_proceed);
}

// Readers and writers hammer one lock; witness counters record who is inside. A writer must
// never find a reader inside, nor a reader a writer. Bounded: fixed iterations per thread, and a
// wedged run fails on the join time-out instead of hanging.
TEST(SharedLockTest, StressExclusiveNeverRunsBesideAReader) {
  ReleaseHookScope widen_release_window;
  struct Shared {
    SharedLock lock;
    std::atomic<long> readers_inside{0};
    std::atomic<long> writers_inside{0};
    std::atomic<long> violations{0};
    std::atomic<long> reads{0};
    std::atomic<long> writes{0};
    std::atomic<long> writer_timeouts{0};
  };
  // Heap and leaked on a time-out, so wedged threads never touch a destroyed lock.
  Shared* shared = new Shared();
  const int kReaders = 8;
  const int kWriters = 3;
  const int kReadIterations = 10000;
  const int kWriteIterations = 2000;

  std::vector<TestThread*> threads;
  for (int r = 0; r < kReaders; ++r) {
    threads.push_back(new TestThread([shared, r] {
      for (int i = 0; i < kReadIterations; ++i) {
        const bool try_only = ((i + r) % 7) == 0;
        if (!shared->lock.AcquireShared(try_only)) continue;
        shared->readers_inside.fetch_add(1);
        if (shared->writers_inside.load() != 0) shared->violations.fetch_add(1);
        if ((i & 3) == 0) SwitchToThread();  // stay inside a while, so a wrongly admitted writer meets us
        if (shared->writers_inside.load() != 0) shared->violations.fetch_add(1);
        shared->readers_inside.fetch_sub(1);
        shared->reads.fetch_add(1);
        shared->lock.ReleaseShared();
      }
    }));
  }
  for (int w = 0; w < kWriters; ++w) {
    threads.push_back(new TestThread([shared, w] {
      for (int i = 0; i < kWriteIterations; ++i) {
        bool acquired;
        if ((i + w) % 5 == 0) {
          acquired = shared->lock.AcquireExclusive(true, 0);
          if (!acquired) continue;
        } else {
          // A short time-out exercises the stale-signal path; false still holds the section.
          acquired = shared->lock.AcquireExclusive(false, (i % 3) == 0 ? 1 : INFINITE);
          if (!acquired) {
            shared->writer_timeouts.fetch_add(1);
            shared->lock.ReleaseExclusive();
            continue;
          }
        }
        if (shared->writers_inside.fetch_add(1) != 0) shared->violations.fetch_add(1);
        if (shared->readers_inside.load() != 0) shared->violations.fetch_add(1);
        SwitchToThread();  // a reader admitted beside us has time to announce itself
        if (shared->readers_inside.load() != 0) shared->violations.fetch_add(1);
        shared->writers_inside.fetch_sub(1);
        shared->writes.fetch_add(1);
        shared->lock.ReleaseExclusive();
      }
    }));
  }
  bool all_ended = true;
  const ULONGLONG deadline = GetTickCount64() + 240000;
  for (TestThread* thread : threads) {
    ULONGLONG now = GetTickCount64();
    DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    if (!thread->Wait(left)) all_ended = false;
  }
  ASSERT_TRUE(all_ended) << "stress run did not finish in time (deadlock?)";
  for (TestThread* thread : threads) delete thread;
  EXPECT_EQ(shared->violations.load(), 0);
  EXPECT_GT(shared->reads.load(), 0);
  EXPECT_GT(shared->writes.load(), 0);
  EXPECT_EQ(shared->lock.ReaderCount(), 0);
  delete shared;
}
