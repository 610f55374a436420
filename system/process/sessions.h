#pragma once
// Terminal-services sessions: the active console session, the session of a process, the user
// token and user name of a session, and the Explorer or Winlogon process of a session.
// Session identifiers are 32-bit; -1 means there is none. Nothing here logs or throws.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace utils {
namespace system {

// The sessions of the local server whose state (WTS_CONNECTSTATE_CLASS) equals the argument, in
// the order the system lists them; empty when the enumeration fails.
std::vector<int32_t> ListSessions(int32_t state);
// The first session in state WTSActive, or -1.
int32_t GetActiveSessionId();
// ProcessIdToSessionId (looked up at run time), or -1.
int32_t GetProcessSessionId(DWORD process_id);
// WTSQueryUserToken with SeTcbPrivilege switched on around it; INVALID_HANDLE_VALUE on failure
// (it fails unless the process runs as LocalSystem). The caller closes the token.
HANDLE GetSessionUserToken(int32_t session_id);
// The session's user name, or "" (entry point missing, call failed, no bytes).
std::wstring GetSessionUserName(int32_t session_id);
// The first "explorer.exe" (or "winlogon.exe") of a fresh snapshot that runs in the session, or -1.
int32_t FindSessionExplorer(int32_t session_id);
int32_t FindSessionWinlogon(int32_t session_id);
// A primary LocalSystem token of the active session (duplicated from its Winlogon), or null when
// there is no active session or no Winlogon in it. The caller closes it.
HANDLE GetActiveSessionWinlogonToken();

}  // namespace system
}  // namespace utils
