#pragma once
// The replacement object shared by InitReplace, BeforeReplace and AfterReplace, and the tests'
// seam into them. The exports themselves are declared in tarvexdll.h.

#include <windows.h>

#include <cstdint>
#include <string>

namespace sdk {
namespace core {

// The image name of the Windows shell, and how long BeforeReplace waits for each of its
// processes after asking it to exit before killing it.
inline constexpr wchar_t kExplorerImageName[] = L"explorer.exe";
constexpr int kExplorerExitTimeoutMs = 2000;
// The company under which the shell extension keeps its "InstallPath".
inline constexpr wchar_t kShellExtensionCompany[] = L"Calvion Software";

// Whether a replacement object is held (between InitReplace and AfterReplace).
bool HasReplacementObject();

// Where the token comes from with which AfterReplace restarts the shell of a session whose
// Explorer BeforeReplace closed.
enum class ShellTokenSource {
  kNone = 0,         // no token of the session's user: Explorer is not started there
  kExplorer = 1,     // the token of the Explorer that was closed, kept from when it was listed
  kSessionUser = 2,  // the caller runs as LocalSystem: the session user's own token
};
struct ShellToken {
  ShellTokenSource source = ShellTokenSource::kNone;
  HANDLE token = nullptr;  // the caller's to close (the kept token is handed over)
};
// The kept Explorer token when there is one; otherwise, for a LocalSystem caller, the session
// user's token (WTSQueryUserToken); otherwise none. Never the caller's own token.
ShellToken ChooseShellToken(HANDLE explorer_token, int32_t session_id, bool caller_is_system);

// Test seam. restart_manager_library: full path of a Restart Manager library loaded instead of
// the system's; explorer_image_name: the image name treated as Explorer's; explorer_path: the
// program AfterReplace starts when no such process runs. explorer_token, session_user_token and
// process_session replace the duplication of a listed Explorer's primary token, the session
// user's token (WTSQueryUserToken) and the session of a process (ProcessIdToSessionId); tokens
// they hand out become the library's to close, and null or INVALID_HANDLE_VALUE means none.
// caller_is_system replaces the test of the process token for LocalSystem. Null members (or a
// null argument) mean the real ones. The hooks must stay alive while they are set.
struct ReplaceTestHooks {
  const wchar_t* restart_manager_library = nullptr;
  const wchar_t* explorer_image_name = nullptr;
  const wchar_t* explorer_path = nullptr;
  HANDLE (*explorer_token)(DWORD process_id) = nullptr;
  HANDLE (*session_user_token)(int32_t session_id) = nullptr;
  int32_t (*process_session)(DWORD process_id) = nullptr;
  const bool* caller_is_system = nullptr;
};
void SetReplaceHooksForTesting(const ReplaceTestHooks* hooks);

}  // namespace core
}  // namespace sdk
