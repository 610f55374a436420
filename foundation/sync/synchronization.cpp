#include "foundation/sync/synchronization.h"

namespace utils {
namespace system {

Synchronization::Synchronization() {
  initialized_ = InitializeCriticalSectionAndSpinCount(&section_, 1024) != FALSE;
}

Synchronization::~Synchronization() {
  if (initialized_) DeleteCriticalSection(&section_);
  initialized_ = false;
}

void Synchronization::Enter() {
  if (initialized_) EnterCriticalSection(&section_);
}

bool Synchronization::TryEnter() { return initialized_ && TryEnterCriticalSection(&section_) != FALSE; }

void Synchronization::Leave() {
  if (initialized_) LeaveCriticalSection(&section_);
}

namespace {
void (*volatile g_release_hook)() = nullptr;
}  // namespace

void SharedLock::SetReleaseHookForTesting(void (*hook)()) { g_release_hook = hook; }

SharedLock::SharedLock() : no_readers_(std::wstring(), true) {}

SharedLock::~SharedLock() {}

bool SharedLock::RegisterWithoutSection() {
  // An inert critical section excludes nobody, but its try-mode acquires still answer false.
  if (exclusive_ != 0 || !lock_.IsInitialized()) return false;
  InterlockedIncrement(&readers_);
  // The increment is a full barrier, and the holder announces itself with one before it reads the
  // count: either it sees this registration and waits for it, or we see it here and step back.
  if (exclusive_ == 0) return true;
  ReleaseShared();
  return false;
}

bool SharedLock::AcquireShared(bool try_only) {
  if (RegisterWithoutSection()) return true;
  // A holder is there (or was a moment ago): register behind it, under the section.
  if (!lock_.TryEnter()) {
    if (try_only) return false;
    lock_.Enter();
  }
  // A signal left over from an earlier wait stays pending: the next holder that has to wait
  // clears it first, and a stale wake-up is harmless because the holder goes by the count.
  InterlockedIncrement(&readers_);
  lock_.Leave();
  return true;
}

bool SharedLock::ReleaseShared() {
  // Never below zero, and never an exchange: a store of 0 could wipe out a registration made
  // between our decrement and the store, letting an exclusive holder in beside a reader.
  for (;;) {
    LONG current = readers_;
    if (current <= 0) {
      SignalNoReaders();
      return true;
    }
    if (InterlockedCompareExchange(&readers_, current - 1, current) == current) {
      if (current - 1 == 0) {
        void (*hook)() = g_release_hook;
        if (hook != nullptr) hook();
        SignalNoReaders();
      }
      return true;
    }
  }
}

void SharedLock::SignalNoReaders() {
  // The decrement before this was interlocked, and so is the holder's announcement before it
  // reads the count: either it sees our zero or we see it waiting.
  if (holder_waiting_ == 0) return;
  InterlockedExchange(&signalled_, 1);
  InterlockedIncrement(&event_calls_);
  no_readers_.Set();
}

void SharedLock::ClearNoReaders() {
  if (InterlockedExchange(&signalled_, 0) == 0) return;
  InterlockedIncrement(&event_calls_);
  no_readers_.Reset();
}

bool SharedLock::AcquireExclusive(bool try_only, DWORD timeout_ms) {
  bool entered = lock_.TryEnter();
  if (!entered) {
    if (try_only) return false;
    lock_.Enter();
  }
  // Announced before the count is read: from now on readers register under the section, which
  // we hold, so the count only goes down.
  InterlockedIncrement(&exclusive_);
  if (try_only && readers_ > 0) {
    InterlockedDecrement(&exclusive_);
    lock_.Leave();
    return false;
  }
  if (readers_ <= 0) return true;
  // Readers to wait for: clear a pending signal, announce the wait, then go by the count; the
  // event only wakes us. A signal may be stale (set by a reader that left while another
  // registered, or for an earlier holder), so each wake-up clears it and looks at the count again
  // before waiting, and a release between the test and the clear is not lost.
  ClearNoReaders();
  InterlockedExchange(&holder_waiting_, 1);
  const ULONGLONG start = GetTickCount64();
  bool acquired = false;
  for (;;) {
    if (readers_ <= 0) {
      acquired = true;
      break;
    }
    DWORD wait = INFINITE;
    if (timeout_ms != INFINITE) {
      ULONGLONG elapsed = GetTickCount64() - start;
      if (elapsed >= timeout_ms) break;
      wait = static_cast<DWORD>(timeout_ms - elapsed);
    }
    InterlockedIncrement(&event_calls_);
    DWORD result = no_readers_.Wait(wait);
    if (result == WAIT_TIMEOUT) {
      acquired = readers_ <= 0;
      break;
    }
    if (result != WAIT_OBJECT_0) {
      // No usable event (creation failed): poll the count instead.
      if (readers_ <= 0) {
        acquired = true;
        break;
      }
      Sleep(1);
      continue;
    }
    // We were woken, so the event is set whatever the record says: reset it outright.
    InterlockedExchange(&signalled_, 0);
    InterlockedIncrement(&event_calls_);
    no_readers_.Reset();
  }
  InterlockedExchange(&holder_waiting_, 0);
  return acquired;
}

void SharedLock::ReleaseExclusive() {
  if (exclusive_ > 0) InterlockedDecrement(&exclusive_);
  lock_.Leave();
}

}  // namespace system
}  // namespace utils
