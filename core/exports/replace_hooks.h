#pragma once
// The replacement object shared by InitReplace, BeforeReplace and AfterReplace, and the tests'
// seam into them. The exports themselves are declared in tarvexdll.h.

#include <windows.h>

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

// Test seam. restart_manager_library: full path of a Restart Manager library loaded instead of
// the system's; explorer_image_name: the image name treated as Explorer's; explorer_path: the
// program AfterReplace starts when no such process runs. Null members (or a null argument) mean
// the real ones. The hooks must stay alive while they are set.
struct ReplaceTestHooks {
  const wchar_t* restart_manager_library = nullptr;
  const wchar_t* explorer_image_name = nullptr;
  const wchar_t* explorer_path = nullptr;
};
void SetReplaceHooksForTesting(const ReplaceTestHooks* hooks);

}  // namespace core
}  // namespace sdk
