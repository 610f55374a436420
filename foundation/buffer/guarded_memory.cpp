#include "foundation/buffer/guarded_memory.h"

#include <windows.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>

namespace utils {
namespace {

// A per-thread recovery point. The vectored handler redirects a faulting thread that has one
// to a landing function that jumps back (there is no __try on 32-bit MinGW).
struct GuardFrame {
  jmp_buf env;
  // The ranges the guarded operation touches: a guard-page fault counts only inside them, so
  // that the system's own uses of guard pages elsewhere are left alone.
  uintptr_t destination = 0;
  uintptr_t source = 0;
  size_t length = 0;
};

bool Touches(const GuardFrame& frame, uintptr_t address) {
  const auto inside = [&](uintptr_t start) { return start != 0 && address >= start && address - start < frame.length; };
  return inside(frame.destination) || inside(frame.source);
}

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
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  const DWORD code = record->ExceptionCode;
  const bool guard_page = code == STATUS_GUARD_PAGE_VIOLATION;
  if (!IsAccessFault(code) && !guard_page) return EXCEPTION_CONTINUE_SEARCH;
  DWORD saved_error = GetLastError();
  GuardFrame* frame = CurrentFrame();
  SetLastError(saved_error);
  if (!frame) return EXCEPTION_CONTINUE_SEARCH;
  // A guard page is a no-access page until its first touch: the operation ends there as it
  // would on an access fault.
  if (guard_page && (record->NumberParameters < 2 || !Touches(*frame, record->ExceptionInformation[1]))) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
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

constexpr uintptr_t kPage = 4096;

// Bytes from the address to the next page boundary.
size_t ToPageEnd(uintptr_t address) { return static_cast<size_t>(kPage - (address & (kPage - 1))); }

// Copies (or zeroes, when source is null) in steps that never cross a page boundary of either
// range, so that a fault on one page keeps every byte before that page done. Locals that live
// across the jump are volatile.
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
  frame.destination = reinterpret_cast<uintptr_t>(destination);
  frame.source = reinterpret_cast<uintptr_t>(source);
  frame.length = length;
  GuardFrame* volatile previous = CurrentFrame();
  volatile size_t done = 0;
  volatile bool completed = false;
  if (setjmp(frame.env) == 0) {
    TlsSetValue(g_tls_slot, &frame);
    __asm__ __volatile__("" ::: "memory");
    while (done < length) {
      size_t step = length - done;
      const size_t to_destination_page = ToPageEnd(reinterpret_cast<uintptr_t>(destination + done));
      if (step > to_destination_page) step = to_destination_page;
      if (source) {
        const size_t to_source_page = ToPageEnd(reinterpret_cast<uintptr_t>(source + done));
        if (step > to_source_page) step = to_source_page;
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

bool GuardedReadText(const char* text, size_t limit, std::string* out) {
  out->clear();
  if (text == nullptr) return false;
  const unsigned char* at = reinterpret_cast<const unsigned char*>(text);
  unsigned char page[kPage];
  size_t read = 0;
  while (read < limit) {
    size_t step = ToPageEnd(reinterpret_cast<uintptr_t>(at + read));
    if (step > limit - read) step = limit - read;
    if (!GuardedCopy(page, at + read, step)) break;
    const void* end = std::memchr(page, 0, step);
    if (end != nullptr) {
      out->append(reinterpret_cast<const char*>(page), static_cast<const unsigned char*>(end) - page);
      return true;
    }
    out->append(reinterpret_cast<const char*>(page), step);
    read += step;
  }
  out->clear();
  return false;
}

}  // namespace utils
