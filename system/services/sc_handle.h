#pragma once
// A service-control-manager handle closed at the end of its scope. Closing keeps the caller's
// GetLastError: the service functions report their failures through it.

#include <windows.h>

#include <string>

namespace utils {
namespace system {

class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE handle = nullptr) : handle_(handle) {}
  ~ScHandle() { Close(); }
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;

  SC_HANDLE Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

  void Close() {
    if (handle_ == nullptr) return;
    const DWORD error = GetLastError();
    CloseServiceHandle(handle_);
    handle_ = nullptr;
    SetLastError(error);
  }

 private:
  SC_HANDLE handle_;
};

// OpenSCManagerW's machine argument: null for the local machine.
inline const wchar_t* MachineOrLocal(const std::wstring& machine) { return machine.empty() ? nullptr : machine.c_str(); }

}  // namespace system
}  // namespace utils
