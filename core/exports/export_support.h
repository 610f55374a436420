#pragma once
// Helpers of the exported functions: argument conversion and the exception barrier.

#include <windows.h>

#include <string>

#include "core/exports/system_imports.h"
#include "foundation/buffer/guarded_memory.h"
#include "foundation/text/wide_text.h"

namespace sdk {
namespace core {

// The longest argument text read, terminator included; a longer one counts as unreadable.
constexpr size_t kExportTextLimit = 0x10000;

// An 8-bit argument in the caller's code page as wide text. It is read through the fault guard:
// a null pointer, a text that runs into memory that cannot be read and one without a terminator
// within the limit all give the empty text.
inline std::wstring ExportArgument(const char* text) {
  std::string bytes;
  if (!utils::GuardedReadText(text, kExportTextLimit, &bytes)) return std::wstring();
  return utils::AcpToWide(bytes);
}

// Whether the calling thread holds the loader lock (it runs inside some library's DllMain, a
// static constructor or destructor of a library being loaded or freed). No new thread can start
// and no thread can end while it is held, so work that waits for a thread must not begin then.
// Read from the process environment block, which holds the lock's address.
inline bool CallerHoldsLoaderLock() {
#if defined(_WIN64)
  constexpr size_t kPebOffset = 0x60;
  constexpr size_t kLoaderLockOffset = 0x110;
#else
  constexpr size_t kPebOffset = 0x30;
  constexpr size_t kLoaderLockOffset = 0xA0;
#endif
#pragma GCC diagnostic push
// The segment-relative read of the thread block looks like an access past an empty array.
#pragma GCC diagnostic ignored "-Warray-bounds"
  const BYTE* teb = reinterpret_cast<const BYTE*>(NtCurrentTeb());
#pragma GCC diagnostic pop
  const BYTE* peb = teb != nullptr ? *reinterpret_cast<const BYTE* const*>(teb + kPebOffset) : nullptr;
  if (peb == nullptr) return false;
  const RTL_CRITICAL_SECTION* lock = *reinterpret_cast<const RTL_CRITICAL_SECTION* const*>(peb + kLoaderLockOffset);
  if (lock == nullptr) return false;
  // Only this thread can make the owner its own, so a stale read never says yes by mistake.
  const HANDLE owner = *static_cast<const volatile HANDLE*>(&lock->OwningThread);
  return owner == reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(GetCurrentThreadId())) && lock->RecursionCount > 0;
}

// Runs the body and turns its answer into a BOOL; anything thrown ends the call with the given
// answer instead of leaving the library. So does a system library that cannot be loaded from the
// system folder (its error stays the last error): the body never starts without them.
template <typename Body>
BOOL ExportBarrier(BOOL on_exception, Body&& body) noexcept {
  if (!BindSystemImports()) return on_exception;
  try {
    return body() ? TRUE : FALSE;
  } catch (...) {
    return on_exception;
  }
}

}  // namespace core
}  // namespace sdk
