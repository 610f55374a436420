#include "system/process/sessions.h"

#include <wtsapi32.h>

#include "system/process/process_info.h"
#include "system/security/dynamic_library.h"
#include "system/security/privileges.h"

namespace utils {
namespace system {

namespace {

int32_t FindSessionProcess(const wchar_t* image_name, int32_t session_id) {
  // A process whose session cannot be read reports -1: it must not match "no session".
  if (session_id == -1) return -1;
  for (const ProcessInfo& record : FindProcessesByName({image_name})) {
    if (GetProcessSessionId(static_cast<DWORD>(record.process_id)) == session_id) return record.process_id;
  }
  return -1;
}

}  // namespace

std::vector<int32_t> ListSessions(int32_t state) {
  std::vector<int32_t> sessions;
  PWTS_SESSION_INFOW info = nullptr;
  DWORD count = 0;
  if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &info, &count)) return sessions;
  for (DWORD i = 0; info && i < count; ++i) {
    if (static_cast<int32_t>(info[i].State) == state) sessions.push_back(static_cast<int32_t>(info[i].SessionId));
  }
  if (info) WTSFreeMemory(info);
  return sessions;
}

int32_t GetActiveSessionId() {
  std::vector<int32_t> sessions = ListSessions(WTSActive);
  return sessions.empty() ? -1 : sessions.front();
}

int32_t GetProcessSessionId(DWORD process_id) {
  DynamicLibrary kernel32(L"Kernel32.dll");
  using ProcessIdToSessionIdFunction = BOOL(WINAPI*)(DWORD, DWORD*);
  auto to_session =
      kernel32.IsLoaded() ? kernel32.GetProcAs<ProcessIdToSessionIdFunction>(L"ProcessIdToSessionId") : nullptr;
  if (!to_session) return -1;
  DWORD session = 0;
  if (!to_session(process_id, &session)) return -1;
  return static_cast<int32_t>(session);
}

HANDLE GetSessionUserToken(int32_t session_id) {
  HANDLE token = nullptr;
  BOOL ok = FALSE;
  {
    ScopedPrivilege tcb(L"SeTcbPrivilege");
    ok = WTSQueryUserToken(static_cast<ULONG>(session_id), &token);
  }
  if (!ok || !token) return INVALID_HANDLE_VALUE;
  return token;
}

std::wstring GetSessionUserName(int32_t session_id) {
  DynamicLibrary wtsapi(L"Wtsapi32.dll");
  using QueryFunction = BOOL(WINAPI*)(HANDLE, DWORD, WTS_INFO_CLASS, LPWSTR*, DWORD*);
  using FreeFunction = void(WINAPI*)(PVOID);
  auto query = wtsapi.IsLoaded() ? wtsapi.GetProcAs<QueryFunction>(L"WTSQuerySessionInformationW") : nullptr;
  auto release = wtsapi.IsLoaded() ? wtsapi.GetProcAs<FreeFunction>(L"WTSFreeMemory") : nullptr;
  if (!query || !release) return std::wstring();
  LPWSTR buffer = nullptr;
  DWORD bytes = 0;
  if (!query(WTS_CURRENT_SERVER_HANDLE, static_cast<DWORD>(session_id), WTSUserName, &buffer, &bytes)) {
    return std::wstring();
  }
  std::wstring name;
  if (buffer && bytes >= sizeof(wchar_t)) {
    size_t limit = bytes / sizeof(wchar_t);
    size_t length = 0;
    while (length < limit && buffer[length] != L'\0') ++length;
    name.assign(buffer, length);
  }
  if (buffer) release(buffer);
  return name;
}

int32_t FindSessionExplorer(int32_t session_id) { return FindSessionProcess(L"explorer.exe", session_id); }

int32_t FindSessionWinlogon(int32_t session_id) { return FindSessionProcess(L"winlogon.exe", session_id); }

HANDLE GetActiveSessionWinlogonToken() {
  int32_t session = GetActiveSessionId();
  if (session == -1) {
    SetLastError(ERROR_NO_SUCH_LOGON_SESSION);
    return nullptr;
  }
  int32_t winlogon = FindSessionWinlogon(session);
  if (winlogon == -1) {
    SetLastError(ERROR_NOT_FOUND);
    return nullptr;
  }
  return DuplicateProcessPrimaryToken(static_cast<DWORD>(winlogon));
}

}  // namespace system
}  // namespace utils
