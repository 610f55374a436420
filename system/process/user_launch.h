#pragma once
// Starting a program as the user of a token, for a program that belongs to that user's desktop
// (the shell after a file replacement) rather than to the caller: CreateProcessAsUserW with the
// token, the token user's own environment block, no inherited handles and an explicit current
// directory. Nothing here logs or throws.

#include <windows.h>

#include <cstdint>
#include <string>

#include "system/process/process_launch.h"

namespace utils {
namespace system {

// Starts application (with parameters, which may be empty) as the token's user on the
// interactive desktop "winsta0\default", with the environment block of that user
// (CreateEnvironmentBlock without the caller's variables), no handle inherited (bInheritHandles
// FALSE) and directory as current directory. SeIncreaseQuotaPrivilege and
// SeAssignPrimaryTokenPrivilege are switched on around the call; a caller that does not hold the
// latter (1314, an elevated administrator) starts it through CreateProcessWithTokenW instead,
// which inherits no handles either. Nothing is started without the environment block; the
// error goes to *error; a missing token, program or directory is refused with 87. The caller owns
// the result's handles and keeps the token.
ProcessLaunchResult LaunchProcessAsUser(HANDLE token, const std::wstring& application, const std::wstring& parameters,
                                        const std::wstring& directory, DWORD* error = nullptr);

// Whether the process token's user is LocalSystem (S-1-5-18).
bool IsProcessLocalSystem();

// Test seam: the creation calls of LaunchProcessAsUser. Null members (or a null argument) mean
// the system's own functions.
struct UserLaunchCalls {
  decltype(&CreateProcessAsUserW) create_process_as_user = nullptr;
  decltype(&CreateProcessWithTokenW) create_process_with_token = nullptr;
};
void SetUserLaunchCallsForTesting(const UserLaunchCalls* calls);

}  // namespace system
}  // namespace utils
