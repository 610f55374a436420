#include "foundation/logging/loader_lock.h"

#include <windows.h>

namespace utils {
namespace debug {

namespace {

// Where the process environment block keeps its pointer to the loader lock.
#if defined(_WIN64)
constexpr size_t kPebLoaderLockOffset = 0x110;
#else
constexpr size_t kPebLoaderLockOffset = 0xA0;
#endif

const BYTE* ProcessEnvironmentBlock() {
  const BYTE* peb = nullptr;
#if defined(_WIN64)
  __asm__("movq %%gs:0x60, %0" : "=r"(peb));
#else
  __asm__("movl %%fs:0x30, %0" : "=r"(peb));
#endif
  return peb;
}

}  // namespace

bool CallerHoldsLoaderLock() {
  const BYTE* peb = ProcessEnvironmentBlock();
  if (peb == nullptr) return false;
  const volatile RTL_CRITICAL_SECTION* lock =
      *reinterpret_cast<const volatile RTL_CRITICAL_SECTION* const*>(peb + kPebLoaderLockOffset);
  if (lock == nullptr) return false;
  // The owner field changes under other threads, but it names this thread only while it holds
  // the lock.
  return HandleToULong(lock->OwningThread) == GetCurrentThreadId() && lock->RecursionCount > 0;
}

}  // namespace debug
}  // namespace utils
