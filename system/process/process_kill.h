#pragma once
// Ending another process: politely, by posting the messages of a session end and a window close
// to its top-level windows and waiting for it to go; by force, through a cascade of termination
// methods that stops at the first that works; and asking Explorer to exit through its taskbar
// window. Nothing here logs or throws. Every process and thread handle is opened with
// SeDebugPrivilege switched on around the open.

#include <windows.h>

#include <cstdint>
#include <vector>

#include "system/process/process_info.h"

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
// Assigns the process to a job "KillJobObject" of its own (when that name is taken, an unnamed
// job: never one that another program made) and terminates the job.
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

// A process held through one handle (to wait on it, ask it and end it). While the handle is open
// the identifier cannot pass to another process, so whatever is done by identifier meanwhile
// (posting to its windows, the kill methods) reaches this process. Closed when the object goes.
class HeldProcess {
 public:
  HeldProcess() = default;
  // Opens the process for waiting, and for querying and terminating where it is allowed; not
  // held (Handle() null) when it cannot even be waited on, with the open's error in *error.
  explicit HeldProcess(DWORD process_id, DWORD* error = nullptr);
  ~HeldProcess();
  HeldProcess(HeldProcess&& other) noexcept;
  HeldProcess& operator=(HeldProcess&& other) noexcept;
  HeldProcess(const HeldProcess&) = delete;
  HeldProcess& operator=(const HeldProcess&) = delete;

  DWORD Id() const { return process_id_; }
  HANDLE Handle() const { return handle_; }
  // The process's creation time; false when the handle may not ask for it.
  bool CreationTime(FILETIME* created) const;

 private:
  DWORD process_id_ = 0;
  HANDLE handle_ = nullptr;
};

// Holds the listed processes at once, in list order, leaving out those that cannot be held and
// those created after listed_at: such a process took the identifier of a listed one that ended.
// listed_at is a system time (GetSystemTimeAsFileTime) read right after the list was taken. A
// process whose creation time cannot be asked is held as it is.
std::vector<HeldProcess> HoldListedProcesses(const ProcessList& processes, const FILETIME& listed_at);

// Ends one held process through its handle: posts the close messages when asked, waits up to
// timeout_ms for it to end (200 ms steps that end early when it does), and kills it when it still
// runs, first through the held handle, then with the KillProcess cascade. True when the process
// has ended. *kill_result is 0 when no kill was needed, else the result code. A process that is
// not held is neither waited for nor killed: false, with ERROR_INVALID_HANDLE in *error.
bool CloseOrKillHeldProcess(const HeldProcess& process, int32_t timeout_ms, bool post_close_messages = true,
                            int32_t* kill_result = nullptr, DWORD* error = nullptr);

// CloseOrKillHeldProcess of the process held from the start of the call. A process that cannot be
// held is neither waited for nor killed: false with the open's error in *error.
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
