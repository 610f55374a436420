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

bool SharedLock::AcquireShared(bool try_only) {
  if (!lock_.TryEnter()) {
    if (try_only) return false;
    lock_.Enter();
  }
  InterlockedIncrement(&readers_);
  // The event may have been set by a reader that left just before; an exclusive holder that sees
  // it set while readers are registered checks the count again, so this reset is only a hint.
  if (no_readers_.IsSet()) no_readers_.Reset();
  lock_.Leave();
  return true;
}

bool SharedLock::ReleaseShared() {
  // Never below zero, and never an exchange: a store of 0 could wipe out a registration made
  // between our decrement and the store, letting an exclusive holder in beside a reader.
  for (;;) {
    LONG current = readers_;
    if (current <= 0) {
      no_readers_.Set();
      return true;
    }
    if (InterlockedCompareExchange(&readers_, current - 1, current) == current) {
      if (current - 1 == 0) {
        void (*hook)() = g_release_hook;
        if (hook != nullptr) hook();
        no_readers_.Set();
      }
      return true;
    }
  }
}

bool SharedLock::AcquireExclusive(bool try_only, DWORD timeout_ms) {
  bool entered = lock_.TryEnter();
  if (!entered) {
    if (try_only) return false;
    lock_.Enter();
  }
  if (try_only && readers_ > 0) {
    lock_.Leave();
    return false;
  }
  // With the critical section held no reader can register, so the count only goes down. The
  // no-readers event may be stale (set by a reader that left while another registered), so the
  // count decides, and the event only wakes us.
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    if (readers_ <= 0) return true;
    DWORD wait = INFINITE;
    if (timeout_ms != INFINITE) {
      ULONGLONG elapsed = GetTickCount64() - start;
      if (elapsed >= timeout_ms) return false;
      wait = static_cast<DWORD>(timeout_ms - elapsed);
    }
    DWORD result = no_readers_.Wait(wait);
    if (result == WAIT_TIMEOUT) return readers_ <= 0;
    if (result != WAIT_OBJECT_0) {
      // No usable event (creation failed): poll the count instead.
      if (readers_ <= 0) return true;
      Sleep(1);
      continue;
    }
    if (readers_ <= 0) return true;
    // Stale signal: clear it, then look at the count again before waiting, so that a release
    // between the test and the reset is not lost.
    no_readers_.Reset();
  }
}

void SharedLock::ReleaseExclusive() { lock_.Leave(); }

}  // namespace system
}  // namespace utils
