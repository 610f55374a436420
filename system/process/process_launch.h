#pragma once
// Starting other programs: directly (or as LocalSystem in the active console session), with the
// child's output collected, with a time-limited wait, and through the shell with the verb
// "runas" when Windows answers that elevation is required. Nothing here logs or throws; failures
// are the started flag with the Win32 error in the out error.

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <string>

namespace utils {
namespace system {

// What a launch produced. The caller owns both handles and closes them.
struct ProcessLaunchResult {
  bool started = false;
  int32_t process_id = -1;
  int32_t thread_id = -1;   // stays -1 for a shell start
  HANDLE process = nullptr;
  HANDLE thread = nullptr;  // stays null for a shell start
};

// Called with the caller's context, the constant 0 and one chunk of the child's output (whatever
// one read returned, not a line).
using LaunchOutputCallback = void (*)(void* context, int32_t reserved, const std::wstring& text);
// Called once, right after the child exists.
using LaunchStartedCallback = void (*)(void* context, int32_t process_id);

// ERROR_ELEVATION_REQUIRED: the program's manifest asks for administrators.
const DWORD kErrorElevationRequired = 740;

// The longest command line (blank and parameters, or the parameters alone) that fits the
// system's buffer with its terminator; a longer one is refused with 87.
const size_t kMaxCommandLine = 32767;

// The current directory a launched program gets: the folder of the application (or, with no
// application, of the program the parameters start with, when they name it with a path), when
// that folder exists; else the Windows folder. A relative path counts from the caller's current
// directory, as it does for the system's own start.
std::wstring LaunchDirectory(const std::wstring& application, const std::wstring& parameters);

// Creates the process (CreateProcessW, or CreateProcessAsUserW with the active session's Winlogon
// token when in_active_session is set) in LaunchDirectory's folder. The child inherits the write
// end of the output pipe and nothing else (an explicit handle list), or no handle at all when no
// output is asked for. With an output text or an
// output callback the child's standard output and standard error go to a pipe; when waiting, the
// pipe is read while the child runs and drained after it ended, the chunks going to the callback
// or else appended to the output text. Without waiting, an output text collects what the child
// writes until it closes its end or stays silent for a second. The wait lasts
// timeout_seconds (-1: without limit; any other negative value: no wait); a child that outlives
// it keeps running, and the output it had already written by then is still delivered. When creation
// fails with ERROR_ELEVATION_REQUIRED and elevate_on_refusal is set, the answer is RunElevated of
// the same application and parameters. `hidden` reaches only that fallback: a directly created
// child's window is decided by the creation flags.
ProcessLaunchResult LaunchProcess(const std::wstring& application, const std::wstring& parameters,
                                  DWORD creation_flags, bool hidden, bool wait, bool elevate_on_refusal,
                                  DWORD* error = nullptr, std::wstring* output_text = nullptr,
                                  LaunchOutputCallback output_callback = nullptr, void* output_context = nullptr,
                                  bool in_active_session = false, int32_t timeout_seconds = -1,
                                  LaunchStartedCallback started_callback = nullptr, void* started_context = nullptr);

// LaunchProcess with CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP when hidden, else
// CREATE_NEW_PROCESS_GROUP; the child's handles are closed. *process_id is -1 unless it started.
bool StartProcess(const std::wstring& application, const std::wstring& parameters, bool hidden, bool wait,
                  bool elevate_on_refusal, DWORD* error = nullptr, int32_t* process_id = nullptr,
                  std::wstring* output_text = nullptr, LaunchOutputCallback output_callback = nullptr,
                  void* output_context = nullptr, bool in_active_session = false, int32_t timeout_seconds = -1,
                  LaunchStartedCallback started_callback = nullptr, void* started_context = nullptr);

// ShellExecuteRun with the verb "runas". The user sees the elevation prompt; declining it is a
// failure (ERROR_CANCELLED).
ProcessLaunchResult RunElevated(const std::wstring& application, const std::wstring& parameters, bool hidden,
                                bool wait, DWORD* error = nullptr, LaunchStartedCallback started_callback = nullptr,
                                void* started_context = nullptr);

// ShellExecuteExW with the verb, SW_HIDE when hidden else SW_SHOWNORMAL, in LaunchDirectory's
// folder of the application; waits without limit for the started process when asked.
ProcessLaunchResult ShellExecuteRun(const std::wstring& application, const std::wstring& parameters, bool hidden,
                                    bool wait, DWORD* error, const std::wstring& verb,
                                    LaunchStartedCallback started_callback = nullptr,
                                    void* started_context = nullptr);

// The environment block of the process's user (CreateEnvironmentBlock without the caller's
// environment), or null. The caller destroys it with DestroyEnvironmentBlock.
void* CreateProcessUserEnvironment(DWORD process_id, DWORD* error = nullptr);

// Test seam: the process-creation and shell calls that LaunchProcess and ShellExecuteRun use.
// Null members (or a null argument) mean the system's own functions.
struct LaunchSystemCalls {
  decltype(&CreateProcessW) create_process = nullptr;
  decltype(&ShellExecuteExW) shell_execute = nullptr;
};
void SetLaunchSystemCallsForTesting(const LaunchSystemCalls* calls);

}  // namespace system
}  // namespace utils
