/*
 * Wraps one Win32 event handle: the constructor obtains it, the waits and signals work on it and
 * the destructor closes it, with a null handle answered as a failure.
 */
#include "foundation/sync/event.h"

#include "foundation/sync/named_object.h"

namespace utils {
namespace system {

Event::Event(const std::wstring& name, bool create) : name_(name) {
  if (!create) return;
  handle_ = CreateOwnEvent(name_, true, false, &named_);
}

Event::~Event() {
  if (handle_ != nullptr) {
    CloseHandle(handle_);
    handle_ = nullptr;
  }
}

// Manual reset means that this test leaves a signalled event signalled.
bool Event::IsSet() const { return handle_ != nullptr && WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }

bool Event::Set(HANDLE handle) { return handle != nullptr && SetEvent(handle) != FALSE; }

bool Event::Reset(HANDLE handle) { return handle != nullptr && ResetEvent(handle) != FALSE; }

DWORD Event::Wait(DWORD timeout_ms) const {
  if (handle_ == nullptr) return WAIT_FAILED;
  return WaitForSingleObject(handle_, timeout_ms);
}

}  // namespace system
}  // namespace utils
