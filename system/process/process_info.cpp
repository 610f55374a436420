#include "system/process/process_info.h"

#include "system/os/os_version.h"
#include "system/security/dynamic_library.h"
#include "system/security/privileges.h"

namespace utils {
namespace system {

namespace {

// Checked afresh on every call: the version answer depends on the host's manifest and is cheap.
bool IsVistaOrLater() {
  OSVersion version;
  return version.identifier >= kWindowsVista;
}

std::wstring EntryName(const PROCESSENTRY32W& entry) {
  size_t length = 0;
  while (length < MAX_PATH && entry.szExeFile[length] != L'\0') ++length;
  return std::wstring(entry.szExeFile, length);
}

// Where a record's image name is taken for the name search: the snapshot name. Records built
// from an identifier alone carry no name until the image-name query resolves it.
const std::wstring& SearchName(const ProcessInfo& record) { return record.name; }

}  // namespace

ProcessInfo::ProcessInfo(const PROCESSENTRY32W* entry) {
  if (!entry) return;
  name = EntryName(*entry);
  process_id = static_cast<int32_t>(entry->th32ProcessID);
  parent_process_id = static_cast<int32_t>(entry->th32ParentProcessID);
}

ProcessInfo ProcessInfo::Current() { return ProcessInfo(static_cast<int32_t>(GetCurrentProcessId())); }

bool ProcessInfo::IsRunning() const { return IsProcessRunning(static_cast<DWORD>(process_id)); }

ProcessList ListProcesses() {
  ProcessList list;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return list;
  PROCESSENTRY32W entry = {};
  static_assert(sizeof(entry) == 556, "PROCESSENTRY32W layout");
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    list.push_back(ProcessInfo(&entry));
    entry.dwSize = sizeof(entry);
  }
  CloseHandle(snapshot);
  return list;
}

ProcessList FindProcessesByName(const StringList& names, const ProcessList* records) {
  ProcessList found;
  if (names.empty()) return found;
  ProcessList fresh;
  if (!records) {
    fresh = ListProcesses();
    records = &fresh;
  }
  for (const ProcessInfo& record : *records) {
    const std::wstring& name = SearchName(record);
    if (!name.empty() && FindInListNoCase(names, name)) found.push_back(record);
  }
  return found;
}

bool IsProcessHandleRunning(HANDLE process) {
  if (!process) return false;
  return WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

bool IsProcessRunning(DWORD process_id) {
  HANDLE process = OpenProcessWithDebug(process_id, ProcessQueryAccess() | SYNCHRONIZE);
  if (!process) return IsProcessAccessDenied(process_id);
  bool running = IsProcessHandleRunning(process);
  CloseHandle(process);
  return running;
}

DWORD GetProcessExitCode(DWORD process_id, DWORD* error) {
  DWORD open_error = 0;
  HANDLE process = OpenProcessForQuery(process_id, &open_error);
  if (!process) {
    if (error) *error = open_error;
    return 0;
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(process, &code)) {
    if (error) *error = GetLastError();
    code = 0;
  }
  CloseHandle(process);
  return code;
}

bool IsProcessAccessDenied(DWORD process_id) {
  DWORD error = 0;
  HANDLE process = OpenProcessWithDebug(process_id, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, &error);
  if (process) {
    CloseHandle(process);
    return false;
  }
  return error == ERROR_ACCESS_DENIED;
}

HANDLE OpenProcessWithDebug(DWORD process_id, DWORD desired_access, DWORD* error) {
  HANDLE process = nullptr;
  DWORD open_error = 0;
  {
    ScopedPrivilege debug(L"SeDebugPrivilege");
    process = OpenProcess(desired_access, FALSE, process_id);
    if (!process) open_error = GetLastError();
  }
  if (!process && error) *error = open_error;
  return process;
}

DWORD ProcessQueryAccess() {
  return IsVistaOrLater() ? PROCESS_QUERY_LIMITED_INFORMATION : PROCESS_QUERY_INFORMATION;
}

HANDLE OpenProcessForQuery(DWORD process_id, DWORD* error) {
  return OpenProcessWithDebug(process_id, ProcessQueryAccess(), error);
}

HANDLE OpenProcessTokenForQuery(DWORD process_id) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, process_id);
  if (!process) return nullptr;
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) token = nullptr;
  CloseHandle(process);
  return token;
}

HANDLE DuplicateProcessPrimaryToken(DWORD process_id) {
  HANDLE process = OpenProcess(MAXIMUM_ALLOWED, FALSE, process_id);
  if (!process) return nullptr;
  HANDLE token = nullptr;
  HANDLE primary = nullptr;
  if (OpenProcessToken(process, TOKEN_DUPLICATE, &token)) {
    if (!DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary)) {
      primary = nullptr;
    }
    DWORD error = GetLastError();
    CloseHandle(token);
    SetLastError(error);
  }
  DWORD error = GetLastError();
  CloseHandle(process);
  SetLastError(error);
  return primary;
}

bool IsProcess64BitById(DWORD process_id) {
  if (!IsWow64()) return false;
  if (process_id == 0) return true;
  HANDLE process = OpenProcessForQuery(process_id);
  if (!process) return false;
  bool is_64bit = false;
  DynamicLibrary kernel32(L"kernel32.dll");
  using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, PBOOL);
  auto is_wow64_process = kernel32.IsLoaded() ? kernel32.GetProcAs<IsWow64ProcessFunction>(L"IsWow64Process") : nullptr;
  if (is_wow64_process) {
    BOOL wow64 = FALSE;
    is_64bit = is_wow64_process(process, &wow64) && !wow64;
  }
  CloseHandle(process);
  return is_64bit;
}

}  // namespace system
}  // namespace utils
