#include "system/process/user_launch.h"

#include <userenv.h>

#include <cstdlib>

#include <vector>

#include "system/security/privileges.h"

namespace utils {
namespace system {

namespace {

const UserLaunchCalls* volatile g_user_launch_calls = nullptr;

decltype(&CreateProcessAsUserW) CreateAsUser() {
  const UserLaunchCalls* calls = g_user_launch_calls;
  return calls && calls->create_process_as_user ? calls->create_process_as_user : &CreateProcessAsUserW;
}

decltype(&CreateProcessWithTokenW) CreateWithToken() {
  const UserLaunchCalls* calls = g_user_launch_calls;
  return calls && calls->create_process_with_token ? calls->create_process_with_token : &CreateProcessWithTokenW;
}

}  // namespace

ProcessLaunchResult LaunchProcessAsUser(HANDLE token, const std::wstring& application, const std::wstring& parameters,
                                        const std::wstring& directory, DWORD* error) {
  ProcessLaunchResult result;
  DWORD local_error = 0;
  DWORD* out_error = error ? error : &local_error;
  *out_error = 0;
  // The folder is never left to the caller's own current directory.
  if (token == nullptr || token == INVALID_HANDLE_VALUE || (application.empty() && parameters.empty()) ||
      directory.empty()) {
    *out_error = ERROR_INVALID_PARAMETER;
    return result;
  }
  std::wstring line = application.empty() ? parameters : L" " + parameters;
  if (parameters.empty()) line.clear();
  if (line.size() > kMaxCommandLine) {
    *out_error = ERROR_INVALID_PARAMETER;
    return result;
  }
  std::vector<wchar_t> command(line.begin(), line.end());
  command.push_back(L'\0');

  void* environment = nullptr;
  if (!CreateEnvironmentBlock(&environment, token, FALSE) || environment == nullptr) {
    *out_error = GetLastError() ? GetLastError() : ERROR_INVALID_HANDLE;
    return result;
  }

  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  wchar_t desktop[] = L"winsta0\\default";
  startup.lpDesktop = desktop;
  PROCESS_INFORMATION info = {};
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS;
  const wchar_t* app = application.empty() ? nullptr : application.c_str();
  wchar_t* command_line = line.empty() ? nullptr : command.data();
  const wchar_t* folder = directory.c_str();

  BOOL created = FALSE;
  DWORD create_error = 0;
  {
    ScopedPrivilege quota(L"SeIncreaseQuotaPrivilege");
    ScopedPrivilege assign(L"SeAssignPrimaryTokenPrivilege");
    created = CreateAsUser()(token, app, command_line, nullptr, nullptr, FALSE, flags, environment, folder, &startup,
                             &info);
    create_error = created ? 0 : GetLastError();
  }
  if (!created && create_error == ERROR_PRIVILEGE_NOT_HELD) {
    created = CreateWithToken()(token, 0, app, command_line, flags, environment, folder, &startup, &info);
    create_error = created ? 0 : GetLastError();
  }
  DestroyEnvironmentBlock(environment);
  if (!created) {
    *out_error = create_error;
    return result;
  }
  result.started = true;
  result.process_id = static_cast<int32_t>(info.dwProcessId);
  result.thread_id = static_cast<int32_t>(info.dwThreadId);
  result.process = info.hProcess;
  result.thread = info.hThread;
  return result;
}

bool IsProcessLocalSystem() {
  PTOKEN_USER user = GetProcessTokenUser();
  if (user == nullptr) return false;
  const bool system = IsWellKnownSid(user->User.Sid, WinLocalSystemSid) != FALSE;
  free(user);
  return system;
}

void SetUserLaunchCallsForTesting(const UserLaunchCalls* calls) { g_user_launch_calls = calls; }

}  // namespace system
}  // namespace utils
