#pragma once
// Ending another process: politely, by posting the messages of a session end and a window close
// to its top-level windows and waiting for it to go; by force, through a cascade of termination
// methods that stops at the first that works; and asking Explorer to exit through its taskbar
// window. Nothing here logs or throws. Every process and thread handle is opened with
// SeDebugPrivilege switched on around the open.

#include <windows.h>

#include <cstdint>

namespace utils {
namespace system {

// Results of KillProcess, one per method, in the order the methods are tried.
enum KillResult : int32_t {
  kKillFailed = 3,           // no method succeeded
  kKillTerminated = 4,       // TerminateProcess
  kKillNtTerminated = 5,     // NtTerminateProcess
  kKillByJob = 7,            // a job object
  kKillByThreads = 6,        // every thread of the process was terminated
  kKillByDebugObject = 8,    // a kill-on-close debug object
};

// Tries TerminateProcessById, NtTerminateProcessById, KillByJobObject, KillByThreads and
// KillByDebugObject in this order; the code of the first that succeeds, kKillFailed when none
// does. Only the first method reports its error. An identifier that belongs to no process ends
// with kKillByThreads: its snapshot lists no thread.
//
// An identifier can be reused once its process has ended and nobody holds a handle to it. Callers
// that waited between finding a process and killing it use CloseOrKillProcess, which holds one.
int32_t KillProcess(DWORD process_id, DWORD* error = nullptr);

bool TerminateProcessById(DWORD process_id, DWORD* error = nullptr);
bool NtTerminateProcessById(DWORD process_id);
// Assigns the process to the job "KillJobObject" (an existing job of that name is opened) and
// terminates the job.
bool KillByJobObject(DWORD process_id);
// Terminates every thread of the process; true when none failed, also when it has none.
bool KillByThreads(DWORD process_id);
// Attaches the process to a kill-on-close debug object and closes that.
bool KillByDebugObject(DWORD process_id);

// Posts WM_ENDSESSION (0, ENDSESSION_CLOSEAPP), WM_CLOSE, WM_QUIT and WM_DESTROY to every
// top-level window of the process, then waits in 200 ms steps while it runs, until the waits add
// up to the time-out (-1: no limit; 0: one test). True when the process is no longer running.
// The process handle is opened before the messages go out and watched to the end.
bool CloseProcessWindows(DWORD process_id, int32_t timeout_ms);
// Only the messages, without waiting; the number of windows that got them.
int PostCloseMessages(DWORD process_id);

// Ends one process through one handle, opened first and held to the end, so that neither the
// wait nor the kill can reach another process that reused the identifier meanwhile: posts the
// close messages when asked, waits up to timeout_ms (200 ms steps) for the process to end, and
// kills it when it is still running. True when the process has ended. *kill_result is 0 when no
// kill was needed, else the KillProcess code. A process that cannot be opened at all is neither
// waited for nor killed: false with the open's error in *error.
bool CloseOrKillProcess(DWORD process_id, int32_t timeout_ms, bool post_close_messages = true,
                        int32_t* kill_result = nullptr, DWORD* error = nullptr);

// Posts message 0x5B4 (WM_USER + 436) to the taskbar window "Shell_TrayWnd". False when there is
// no taskbar window or the post fails. It does not wait.
bool ExitExplorer();

// Test seam: how ExitExplorer finds the taskbar window. Null means FindWindowW.
using FindWindowCall = HWND(WINAPI*)(LPCWSTR class_name, LPCWSTR window_name);
void SetFindWindowForTesting(FindWindowCall find_window);

}  // namespace system
}  // namespace utils
