#pragma once
// The library's locks: a critical section, its scope guard, and the reader/writer lock of the
// event bus.

#include <windows.h>

#include <cstdint>

#include "foundation/sync/event.h"
#include "foundation/sync/templ.h"

namespace utils {
namespace system {

// A critical section (spin count 1024), re-entrant for its owner. If initialisation failed the
// object is inert: Enter/Leave do nothing and TryEnter answers false.
class Synchronization : public templ::INonCopyable {
 public:
  Synchronization();
  ~Synchronization() override;

  void Enter();
  bool TryEnter();
  void Leave();
  bool IsInitialized() const { return initialized_; }

 private:
  CRITICAL_SECTION section_;
  bool initialized_ = false;
};

// Holds a Synchronization from construction to destruction.
class ScopedLock {
 public:
  explicit ScopedLock(Synchronization& lock) : lock_(&lock) { lock_->Enter(); }
  explicit ScopedLock(Synchronization* lock) : lock_(lock) {
    if (lock_ != nullptr) lock_->Enter();
  }
  ~ScopedLock() {
    if (lock_ != nullptr) lock_->Leave();
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Synchronization* lock_;
};

// Reader/writer lock. An exclusive holder keeps the critical section, so no new reader can
// register, and waits for the readers registered before it to leave; readers leave without the
// section. An exclusive holder never runs while a reader is registered.
//
// Without contention nothing here calls the kernel: a reader registers with one interlocked
// increment while no exclusive holder is announced (with one, it registers under the critical
// section, behind the holder), and the no-readers event is signalled only while a holder waits
// for readers to leave.
class SharedLock {
 public:
  SharedLock();
  ~SharedLock();
  SharedLock(const SharedLock&) = delete;
  SharedLock& operator=(const SharedLock&) = delete;

  // Registers a reader. In try mode answers false at once (nothing held) when the critical
  // section is taken, e.g. by an exclusive holder.
  bool AcquireShared(bool try_only = false);
  // Unregisters a reader; always true. A release without a registered reader leaves the count 0.
  bool ReleaseShared();

  // Takes the critical section and waits for registered readers to leave. Try mode answers false
  // (nothing held) when the section is taken or readers are registered. In blocking mode the
  // critical section is held whatever the answer: false only says that readers were still
  // registered when the time-out ran out, and the caller must call ReleaseExclusive regardless.
  bool AcquireExclusive(bool try_only = false, DWORD timeout_ms = INFINITE);
  void ReleaseExclusive();

  // Registered readers (for diagnostics and tests).
  int32_t ReaderCount() const { return readers_; }
  // Calls made on the no-readers event so far (for tests: none without contention).
  LONG EventCallCount() const { return event_calls_; }

  // Test seam: a function every lock calls inside ReleaseShared between the count reaching zero
  // and the no-readers event being set, to widen that window in stress tests. Null by default.
  static void SetReleaseHookForTesting(void (*hook)());

 private:
  void SignalNoReaders();
  void ClearNoReaders();

  bool RegisterWithoutSection();

  Synchronization lock_;
  volatile LONG readers_ = 0;
  Event no_readers_;
  // Every reader reads the words below and seldom anything writes them: a line of their own.
  char separate_line_[64] = {};
  // Exclusive holds in force (one holder, re-entrant); changed only by the holder.
  volatile LONG exclusive_ = 0;
  // 1 while an exclusive holder waits for readers to leave; set and cleared under the section.
  volatile LONG holder_waiting_ = 0;
  // 1 when the event may be signalled: set before each SetEvent, cleared before each ResetEvent.
  volatile LONG signalled_ = 0;
  volatile LONG event_calls_ = 0;
};

}  // namespace system
}  // namespace utils
