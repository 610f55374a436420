#include "foundation/buffer/guarded_memory.h"

#include <windows.h>

#include <csetjmp>
#include <cstring>

namespace utils {
namespace {

// A per-thread recovery point. The vectored handler redirects a faulting thread that has one
// to a landing function that jumps back (there is no __try on 32-bit MinGW).
struct GuardFrame {
  jmp_buf env;
};

DWORD g_tls_slot = TLS_OUT_OF_INDEXES;
// Set once the library's unload removed the guard.
bool g_removed = false;

GuardFrame* CurrentFrame() {
  return g_tls_slot == TLS_OUT_OF_INDEXES ? nullptr : static_cast<GuardFrame*>(TlsGetValue(g_tls_slot));
}

[[noreturn]] void GuardLanding() {
  GuardFrame* frame = CurrentFrame();
  longjmp(frame->env, 1);
}

LONG CALLBACK GuardHandler(EXCEPTION_POINTERS* info) {
  DWORD code = info->ExceptionRecord->ExceptionCode;
  if (!IsAccessFault(code)) return EXCEPTION_CONTINUE_SEARCH;
  DWORD saved_error = GetLastError();
  GuardFrame* frame = CurrentFrame();
  SetLastError(saved_error);
  if (!frame) return EXCEPTION_CONTINUE_SEARCH;
  info->ContextRecord->Eip = reinterpret_cast<DWORD>(&GuardLanding);
  return EXCEPTION_CONTINUE_EXECUTION;
}

// The handler and the thread slot exist from the first guarded copy until the library unloads:
// a handler left registered in unmapped code would take the host down at its next exception.
class GuardInstallation {
 public:
  GuardInstallation() noexcept {
    g_tls_slot = TlsAlloc();
    if (g_tls_slot != TLS_OUT_OF_INDEXES) handler_ = AddVectoredExceptionHandler(1, GuardHandler);
  }
  ~GuardInstallation() {
    if (handler_ != nullptr) RemoveVectoredExceptionHandler(handler_);
    if (g_tls_slot != TLS_OUT_OF_INDEXES) TlsFree(g_tls_slot);
    handler_ = nullptr;
    g_tls_slot = TLS_OUT_OF_INDEXES;
    g_removed = true;
  }
  bool Installed() const { return handler_ != nullptr; }

 private:
  PVOID handler_ = nullptr;
};

bool InstallGuard() {
  static GuardInstallation installation;
  return installation.Installed();
}

constexpr size_t kChunk = 4096;

// Copies (or zeroes, when source is null) in page-sized steps so that a fault keeps what was
// done before it. Locals that live across the jump are volatile.
__attribute__((noinline)) bool GuardedRun(unsigned char* destination, const unsigned char* source, size_t length) {
  if (length == 0) return true;
  if (!destination) return false;
  if (g_removed) {
    // Only the library's own teardown copies after that, between memory it owns.
    if (source) {
      std::memcpy(destination, source, length);
    } else {
      std::memset(destination, 0, length);
    }
    return true;
  }
  if (!InstallGuard()) return false;
  GuardFrame frame;
  GuardFrame* volatile previous = CurrentFrame();
  volatile size_t done = 0;
  volatile bool completed = false;
  if (setjmp(frame.env) == 0) {
    TlsSetValue(g_tls_slot, &frame);
    __asm__ __volatile__("" ::: "memory");
    while (done < length) {
      size_t step = length - done < kChunk ? length - done : kChunk;
      if (source) {
        std::memcpy(destination + done, source + done, step);
      } else {
        std::memset(destination + done, 0, step);
      }
      __asm__ __volatile__("" ::: "memory");
      done = done + step;
    }
    completed = true;
  }
  __asm__ __volatile__("" ::: "memory");
  TlsSetValue(g_tls_slot, previous);
  return completed;
}

}  // namespace

bool IsAccessFault(unsigned long exception_code) {
  return exception_code == EXCEPTION_ACCESS_VIOLATION || exception_code == EXCEPTION_IN_PAGE_ERROR;
}

bool GuardedCopy(void* destination, const void* source, size_t length) {
  if (length && !source) return false;
  return GuardedRun(static_cast<unsigned char*>(destination), static_cast<const unsigned char*>(source), length);
}

bool GuardedZero(void* destination, size_t length) {
  return GuardedRun(static_cast<unsigned char*>(destination), nullptr, length);
}

}  // namespace utils
