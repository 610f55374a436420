#include "system/process/process_kill.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <utility>

#include "foundation/sync/named_object.h"
#include "system/process/process_info.h"
#include "system/security/dynamic_library.h"
#include "system/security/privileges.h"
#include "system/threads/thread_functions.h"

namespace utils {
namespace system {

namespace {

const DWORD kWaitStepMs = 200;
// How long a kill may take to show on the process handle (the methods work asynchronously).
const DWORD kKillSettleMs = 5000;
const UINT kExplorerExitMessage = WM_USER + 436;  // 0x5B4
const LONG kStatusSuccess = 0;
const LONG kStatusAccessDenied = static_cast<LONG>(0xC0000022);
const ACCESS_MASK kDebugProcessAssign = 0x2;
const ULONG kDebugKillOnClose = 0x1;
const ULONG kObjCaseInsensitiveKernelHandle = 0x240;

FindWindowCall g_find_window = nullptr;

using NtTerminateProcessFunction = LONG(NTAPI*)(HANDLE, LONG);
using NtCreateDebugObjectFunction = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, ULONG);
using NtDebugActiveProcessFunction = LONG(NTAPI*)(HANDLE, HANDLE);

struct CloseMessageTarget {
  DWORD process_id;
  int windows;
};

BOOL CALLBACK PostToProcessWindow(HWND window, LPARAM parameter) {
  CloseMessageTarget* target = reinterpret_cast<CloseMessageTarget*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == target->process_id) {
    PostMessageW(window, WM_ENDSESSION, 0, ENDSESSION_CLOSEAPP);
    PostMessageW(window, WM_CLOSE, 0, 0);
    PostMessageW(window, WM_QUIT, 0, 0);
    PostMessageW(window, WM_DESTROY, 0, 0);
    ++target->windows;
  }
  return TRUE;
}

// A handle that can be waited on, with the rights to ask and end the process where they are
// given; null when the process cannot even be waited on.
HANDLE OpenForHolding(DWORD process_id, DWORD* error) {
  const DWORD query = ProcessQueryAccess();
  HANDLE process = OpenProcessWithDebug(process_id, query | SYNCHRONIZE | PROCESS_TERMINATE, error);
  if (!process) process = OpenProcessWithDebug(process_id, query | SYNCHRONIZE, error);
  if (!process) process = OpenProcessWithDebug(process_id, SYNCHRONIZE, error);
  return process;
}

// Waits in 200 ms steps while the process runs, until the steps add up to the time-out
// (-1: no limit). True when it no longer runs. Without a handle the identifier is asked anew.
bool WaitWhileRunning(HANDLE process, DWORD process_id, int32_t timeout_ms) {
  auto running = [&]() { return process ? IsProcessHandleRunning(process) : IsProcessRunning(process_id); };
  int64_t waited = 0;
  while (running()) {
    if (timeout_ms != -1 && waited >= timeout_ms) return false;
    if (process) {
      // Returns as soon as the process ends.
      WaitForSingleObject(process, kWaitStepMs);
    } else {
      Sleep(kWaitStepMs);
    }
    waited += kWaitStepMs;
  }
  return true;
}

int64_t FileTimeValue(const FILETIME& time) {
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

bool AttachKillOnCloseDebugObject(DWORD process_id, DWORD access, NtCreateDebugObjectFunction create_debug_object,
                                  NtDebugActiveProcessFunction debug_active_process, LONG* status) {
  *status = kStatusAccessDenied;
  HANDLE process = OpenProcessWithDebug(process_id, access);
  if (!process) return false;
  OBJECT_ATTRIBUTES attributes = {};
  attributes.Length = sizeof(attributes);
  attributes.Attributes = kObjCaseInsensitiveKernelHandle;
  HANDLE debug_object = nullptr;
  bool attached = false;
  LONG created = create_debug_object(&debug_object, kDebugProcessAssign, &attributes, kDebugKillOnClose);
  if (created == kStatusSuccess && debug_object) {
    *status = debug_active_process(process, debug_object);
    attached = *status == kStatusSuccess;
    // Closing the kill-on-close object ends the attached process.
    CloseHandle(debug_object);
  } else {
    *status = created;
  }
  CloseHandle(process);
  return attached;
}

}  // namespace

int32_t ProcessInfo::Kill() { return KillProcess(static_cast<DWORD>(process_id), &last_error); }

bool TerminateProcessById(DWORD process_id, DWORD* error) {
  HANDLE process = OpenProcessWithDebug(process_id, PROCESS_TERMINATE, error);
  if (!process) return false;
  bool terminated = TerminateProcess(process, 0) != FALSE;
  if (!terminated && error) *error = GetLastError();
  CloseHandle(process);
  return terminated;
}

bool NtTerminateProcessById(DWORD process_id) {
  DynamicLibrary ntdll(L"ntdll.dll");
  auto terminate = ntdll.IsLoaded() ? ntdll.GetProcAs<NtTerminateProcessFunction>(L"NtTerminateProcess") : nullptr;
  if (!terminate) return false;
  HANDLE process = OpenProcessWithDebug(process_id, PROCESS_TERMINATE);
  if (!process) return false;
  bool terminated = terminate(process, 0) == kStatusSuccess;
  CloseHandle(process);
  return terminated;
}

bool KillByJobObject(DWORD process_id) {
  HANDLE process = OpenProcessWithDebug(process_id, PROCESS_SET_QUOTA | PROCESS_TERMINATE);
  if (!process) return false;
  bool terminated = false;
  // A job of that name made by another program is not used: our target would land in a job that
  // program holds (and ending that job would end whatever it put there).
  HANDLE job = CreateOwnJobObject(L"KillJobObject");
  if (job) {
    terminated = AssignProcessToJobObject(job, process) && TerminateJobObject(job, 0);
    CloseHandle(job);
  }
  CloseHandle(process);
  return terminated;
}

bool KillByThreads(DWORD process_id) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  THREADENTRY32 entry = {};
  static_assert(sizeof(entry) == 28, "THREADENTRY32 layout");
  entry.dwSize = sizeof(entry);
  bool all_terminated = true;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == process_id) {
      HANDLE thread = nullptr;
      {
        ScopedPrivilege debug(L"SeDebugPrivilege");
        thread = OpenThreadById(entry.th32ThreadID, THREAD_TERMINATE);
      }
      if (!thread || !TerminateThread(thread, 0)) all_terminated = false;
      if (thread) CloseHandle(thread);
    }
    entry.dwSize = sizeof(entry);
  }
  CloseHandle(snapshot);
  return all_terminated;
}

bool KillByDebugObject(DWORD process_id) {
  DynamicLibrary ntdll(L"ntdll.dll");
  if (!ntdll.IsLoaded()) return false;
  auto create_debug_object = ntdll.GetProcAs<NtCreateDebugObjectFunction>(L"NtCreateDebugObject");
  auto debug_active_process = ntdll.GetProcAs<NtDebugActiveProcessFunction>(L"NtDebugActiveProcess");
  if (!create_debug_object || !debug_active_process) return false;
  LONG status = 0;
  if (AttachKillOnCloseDebugObject(process_id, PROCESS_QUERY_INFORMATION | PROCESS_SUSPEND_RESUME,
                                   create_debug_object, debug_active_process, &status)) {
    return true;
  }
  // Some systems check the rights a debugger needs to work on the process, not only those to
  // suspend it: ask for them when the narrow handle was refused.
  if (status != kStatusAccessDenied) return false;
  const DWORD debugger_access = PROCESS_QUERY_INFORMATION | PROCESS_SUSPEND_RESUME | PROCESS_VM_READ |
                                PROCESS_VM_WRITE | PROCESS_VM_OPERATION | PROCESS_CREATE_THREAD;
  return AttachKillOnCloseDebugObject(process_id, debugger_access, create_debug_object, debug_active_process,
                                      &status);
}

int32_t KillProcess(DWORD process_id, DWORD* error) {
  if (TerminateProcessById(process_id, error)) return kKillTerminated;
  if (NtTerminateProcessById(process_id)) return kKillNtTerminated;
  if (KillByJobObject(process_id)) return kKillByJob;
  if (KillByThreads(process_id)) return kKillByThreads;
  if (KillByDebugObject(process_id)) return kKillByDebugObject;
  return kKillFailed;
}

int PostCloseMessages(DWORD process_id) {
  CloseMessageTarget target = {process_id, 0};
  EnumWindows(PostToProcessWindow, reinterpret_cast<LPARAM>(&target));
  return target.windows;
}

bool CloseProcessWindows(DWORD process_id, int32_t timeout_ms) {
  HeldProcess process(process_id);
  PostCloseMessages(process_id);
  return WaitWhileRunning(process.Handle(), process_id, timeout_ms);
}

HeldProcess::HeldProcess(DWORD process_id, DWORD* error)
    : process_id_(process_id), handle_(OpenForHolding(process_id, error)) {}

HeldProcess::~HeldProcess() {
  if (handle_) CloseHandle(handle_);
}

HeldProcess::HeldProcess(HeldProcess&& other) noexcept : process_id_(other.process_id_), handle_(other.handle_) {
  other.handle_ = nullptr;
}

HeldProcess& HeldProcess::operator=(HeldProcess&& other) noexcept {
  if (this != &other) {
    if (handle_) CloseHandle(handle_);
    process_id_ = other.process_id_;
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

bool HeldProcess::CreationTime(FILETIME* created) const {
  FILETIME exited = {}, kernel = {}, user = {};
  return handle_ && created && GetProcessTimes(handle_, created, &exited, &kernel, &user);
}

std::vector<HeldProcess> HoldListedProcesses(const ProcessList& processes, const FILETIME& listed_at) {
  std::vector<HeldProcess> held;
  for (const ProcessInfo& record : processes) {
    if (record.process_id <= 0) continue;
    HeldProcess process(static_cast<DWORD>(record.process_id));
    if (!process.Handle()) continue;
    FILETIME created = {};
    if (process.CreationTime(&created) && FileTimeValue(created) > FileTimeValue(listed_at)) continue;
    held.push_back(std::move(process));
  }
  return held;
}

bool CloseOrKillHeldProcess(const HeldProcess& process, int32_t timeout_ms, bool post_close_messages,
                            int32_t* kill_result, DWORD* error) {
  if (kill_result) *kill_result = 0;
  if (!process.Handle()) {
    if (error) *error = ERROR_INVALID_HANDLE;
    return false;
  }
  if (post_close_messages) PostCloseMessages(process.Id());
  bool ended = WaitWhileRunning(process.Handle(), process.Id(), timeout_ms);
  if (!ended) {
    int32_t code = kKillTerminated;
    if (!TerminateProcess(process.Handle(), 0)) {
      // The handle may lack the right to terminate; the held handle keeps the identifier from
      // being reused, so the methods that open it anew reach this process.
      code = KillProcess(process.Id(), error);
    }
    if (kill_result) *kill_result = code;
    ended = WaitForSingleObject(process.Handle(), kKillSettleMs) == WAIT_OBJECT_0;
  }
  return ended;
}

bool CloseOrKillProcess(DWORD process_id, int32_t timeout_ms, bool post_close_messages, int32_t* kill_result,
                        DWORD* error) {
  if (kill_result) *kill_result = 0;
  DWORD open_error = 0;
  HeldProcess process(process_id, &open_error);
  if (!process.Handle()) {
    if (error) *error = open_error;
    return false;
  }
  return CloseOrKillHeldProcess(process, timeout_ms, post_close_messages, kill_result, error);
}

bool ExitExplorer() {
  FindWindowCall find_window = g_find_window ? g_find_window : &FindWindowW;
  HWND tray = find_window(L"Shell_TrayWnd", nullptr);
  if (!tray) return false;
  return PostMessageW(tray, kExplorerExitMessage, 0, 0) != FALSE;
}

void SetFindWindowForTesting(FindWindowCall find_window) { g_find_window = find_window; }

}  // namespace system
}  // namespace utils
