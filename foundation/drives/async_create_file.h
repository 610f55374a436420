#pragma once
// CreateFileW on a worker thread "AsyncCreateFile", so that a caller opening the remote path of
// a network drive can give up on an unreachable server instead of hanging with it.

#include <windows.h>

#include <string>

#include "system/threads/worker_thread.h"

namespace utils {
namespace filesystem {

class AsyncCreateFile : public system::IRunnable {
 public:
  AsyncCreateFile(const std::wstring& path, DWORD desired_access, DWORD share_mode,
                  SECURITY_ATTRIBUTES* security_attributes, DWORD creation_disposition,
                  DWORD flags_and_attributes);
  // Stops a thread still running (5000 ms, then terminated) and closes a handle nobody took.
  ~AsyncCreateFile() override;

  AsyncCreateFile(const AsyncCreateFile&) = delete;
  AsyncCreateFile& operator=(const AsyncCreateFile&) = delete;

  // Starts the opener thread (named "AsyncCreateFile", undecorated). False when it cannot start.
  bool Start();
  void Execute(system::WorkerThread& thread) override;

  system::WorkerThread& Thread() { return thread_; }

  // Null until CreateFileW returned, then its answer (INVALID_HANDLE_VALUE on failure).
  HANDLE ResultHandle() const;
  // GetLastError when the call failed, else 0.
  DWORD ResultError() const { return result_error_; }
  // Hands the opened handle to the caller, who closes it; null or INVALID_HANDLE_VALUE when there
  // is none (yet). Only once the thread has ended is the answer final.
  HANDLE TakeHandle();

 private:
  std::wstring path_;
  DWORD desired_access_;
  DWORD share_mode_;
  SECURITY_ATTRIBUTES* security_attributes_;
  DWORD creation_disposition_;
  DWORD flags_and_attributes_;
  volatile DWORD result_error_ = 0;
  HANDLE volatile result_handle_ = nullptr;
  volatile LONG taken_ = 0;
  // Last, so it is destroyed (and its thread stopped) before the fields the thread writes.
  system::WorkerThread thread_;
};

}  // namespace filesystem
}  // namespace utils
