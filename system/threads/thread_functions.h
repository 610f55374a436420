#pragma once
// Free thread and handle helpers shared by the workers and the process code. A null handle is
// refused without a system call.

#include <windows.h>

#include <string>

namespace utils {
namespace system {

class WorkerThread;

// CloseHandle, then the handle becomes null. False for a missing reference or a null handle.
bool CloseHandleAndClear(HANDLE* handle);
inline bool CloseHandleAndClear(HANDLE& handle) { return CloseHandleAndClear(&handle); }

// CreateThread with default security and stack size, suspended when asked. False when the out
// handle or the entry is missing or creation fails; the identifier is stored when asked.
bool StartThread(HANDLE* thread, LPTHREAD_START_ROUTINE entry, void* parameter, DWORD* thread_id,
                 bool suspended);

// True when a zero-time wait answers anything but WAIT_TIMEOUT (signalled, abandoned or failed).
bool IsHandleSignalled(HANDLE handle);

// OpenThread, not inheritable. On failure the error goes to *error (when given); null then.
HANDLE OpenThreadById(DWORD thread_id, DWORD desired_access, DWORD* error = nullptr);

// Names a thread for debuggers and for GetThreadDescription. Uses SetThreadDescription where the
// system has it; otherwise raises the debugger naming exception under a vectored handler of our
// own, since unhandled it ends in the debugger (and hangs a program under Wine). Always true.
bool SetThreadName(DWORD thread_id, const std::wstring& name);
// The older form alone: the naming exception, swallowed by our own vectored handler.
void RaiseThreadNameException(DWORD thread_id, const std::wstring& name);

// TerminateThread with exit code 0. False for null.
bool TerminateThreadHandle(HANDLE handle);

// True when the handle becomes signalled within the time (INFINITE waits without limit).
bool WaitForHandle(HANDLE handle, DWORD milliseconds);

// Cancels the synchronous I/O a worker thread is blocked in (CancelSynchronousIo, looked up at
// run time). Does nothing when the entry point is missing or the worker has no thread.
void CancelThreadIo(const WorkerThread& thread);

}  // namespace system
}  // namespace utils
