#include "foundation/sync/event.h"

#include <cstdlib>

#include "system/security/access_control.h"

namespace utils {
namespace system {

Event::Event(const std::wstring& name, bool create) : name_(name) {
  if (!create) return;
  // Named events are reachable by other processes: only the system, the administrators and our
  // own user may touch them. A failed descriptor still leaves a usable (default-secured) event.
  PSECURITY_DESCRIPTOR descriptor = CreateOpenSecurityDescriptor();
  SECURITY_ATTRIBUTES attributes = {};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;
  handle_ = CreateEventW(&attributes, TRUE, FALSE, name_.empty() ? nullptr : name_.c_str());
  free(descriptor);
}

Event::~Event() {
  if (handle_ != nullptr) {
    CloseHandle(handle_);
    handle_ = nullptr;
  }
}

bool Event::IsSet() const { return handle_ != nullptr && WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }

bool Event::Set(HANDLE handle) { return handle != nullptr && SetEvent(handle) != FALSE; }

bool Event::Reset(HANDLE handle) { return handle != nullptr && ResetEvent(handle) != FALSE; }

DWORD Event::Wait(DWORD timeout_ms) const {
  if (handle_ == nullptr) return WAIT_FAILED;
  return WaitForSingleObject(handle_, timeout_ms);
}

}  // namespace system
}  // namespace utils
