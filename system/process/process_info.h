#pragma once
// Process records, the process list, search by image name, liveness and the opening of
// processes and their tokens. Nothing here logs or throws: failures show as empty texts,
// identifiers of -1, empty lists, null handles and the out error.

#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/text/wide_text.h"

namespace utils {
namespace system {

// One process. A plain record, copied by value.
struct ProcessInfo {
  ProcessInfo() = default;
  // Only the identifier; name and path stay empty until they are resolved.
  explicit ProcessInfo(int32_t id) : process_id(id) {}
  // From a Toolhelp entry: image file name, identifier and parent; null gives the default record.
  explicit ProcessInfo(const PROCESSENTRY32W* entry);

  // The record of the running process.
  static ProcessInfo Current();

  // IsProcessRunning of the identifier.
  bool IsRunning() const;
  // KillProcess of the identifier; its error lands in last_error. See process_kill.h.
  int32_t Kill();
  // The image name and full image path, resolved on request (see image_path.h).
  std::wstring GetName(bool refresh = false);
  std::wstring GetPath(bool refresh = false, bool module_list_last = false);

  std::wstring name;           // image file name, e.g. "explorer.exe"; from the snapshot entry
  std::wstring path;           // full Win32 image path; empty until it is resolved
  int32_t process_id = -1;
  int32_t parent_process_id = -1;
  DWORD last_error = 0;        // Win32 or NTSTATUS code of the last failed name or path query
};

using ProcessList = std::vector<ProcessInfo>;

// Every process of a Toolhelp snapshot, in snapshot order; empty when the snapshot fails.
ProcessList ListProcesses();

// Copies of the records (a fresh ListProcesses when none are given) whose image name is in the
// list, compared without regard to case, in record order; a record is returned once.
ProcessList FindProcessesByName(const StringList& names, const ProcessList* records = nullptr);

// Whether the process still runs. The process handle is asked with a zero-time wait, not the
// exit code: a process that exited with code 259 (STILL_ACTIVE) has ended. A process that exists
// but refuses to be opened (access denied) counts as running.
bool IsProcessRunning(DWORD process_id);
// True when a zero-time wait on the handle times out (the handle needs SYNCHRONIZE).
bool IsProcessHandleRunning(HANDLE process);

// GetExitCodeProcess; 0 with the error in *error when the process cannot be opened or queried.
DWORD GetProcessExitCode(DWORD process_id, DWORD* error = nullptr);

// True when opening with PROCESS_QUERY_INFORMATION | PROCESS_VM_READ fails with access denied.
bool IsProcessAccessDenied(DWORD process_id);

// OpenProcess (not inheritable) with SeDebugPrivilege switched on around it; the error in *error.
HANDLE OpenProcessWithDebug(DWORD process_id, DWORD desired_access, DWORD* error = nullptr);
// The query right of the running Windows: PROCESS_QUERY_LIMITED_INFORMATION on Vista and later,
// PROCESS_QUERY_INFORMATION before it or when the version is not recognised.
DWORD ProcessQueryAccess();
// OpenProcessWithDebug with ProcessQueryAccess.
HANDLE OpenProcessForQuery(DWORD process_id, DWORD* error = nullptr);

// The process's token for TOKEN_QUERY (opened without the debug privilege), or null. The caller
// closes it.
HANDLE OpenProcessTokenForQuery(DWORD process_id);
// A primary token duplicated from the process's token (MAXIMUM_ALLOWED, impersonation level),
// or null. The caller closes it. Used to start processes in a user's session.
HANDLE DuplicateProcessPrimaryToken(DWORD process_id);

// Whether the process is a 64-bit process: false on a 32-bit system and when it cannot be
// opened; true for identifier 0.
bool IsProcess64BitById(DWORD process_id);

}  // namespace system
}  // namespace utils
