#include "system/process/process_launch.h"

#include <userenv.h>

#include <vector>

#include "foundation/buffer/byte_buffer.h"
#include "foundation/text/wide_text.h"
#include "foundation/time/date_time.h"
#include "system/process/anonymous_pipe.h"
#include "system/process/process_info.h"
#include "system/process/sessions.h"
#include "system/security/privileges.h"

namespace utils {
namespace system {

namespace {

LaunchSystemCalls g_calls;

decltype(&CreateProcessW) CreateProcessCall() { return g_calls.create_process ? g_calls.create_process : &CreateProcessW; }
decltype(&ShellExecuteExW) ShellExecuteCall() { return g_calls.shell_execute ? g_calls.shell_execute : &ShellExecuteExW; }

const size_t kReadBufferSize = 512;
const uint32_t kReadSize = kReadBufferSize - 1;  // one zero byte always ends the chunk
const uint32_t kReadTimeoutMs = 1000;
const DWORD kWaitStepMs = 200;

// Where the child's output goes: the caller's callback, or else the caller's text.
class OutputSink {
 public:
  OutputSink(LaunchOutputCallback callback, void* context, std::wstring* text)
      : callback_(callback), context_(context), text_(callback ? nullptr : text) {}

  void Deliver(const std::wstring& chunk) {
    if (callback_) {
      callback_(context_, 0, chunk);
    } else if (text_) {
      text_->append(chunk);
    }
  }

 private:
  LaunchOutputCallback callback_;
  void* context_;
  std::wstring* text_;
};

// One read of up to `limit` bytes into the cleared buffer; the chunk is the bytes up to the first
// zero, as 8-bit text. *got is the number of bytes read.
bool ReadChunk(AnonymousPipe& pipe, containers::ByteBuffer& buffer, OutputSink& sink, uint32_t limit = kReadSize,
               uint32_t* got = nullptr) {
  buffer.Zero();
  uint32_t size = limit < kReadSize ? limit : kReadSize;
  if (!pipe.Read(buffer.Data(), &size, kReadTimeoutMs)) return false;
  if (got) *got = size;
  sink.Deliver(AnsiToWide(buffer.GetAnsiText(true)));
  return true;
}

// Delivers what the pipe holds right now and no more: a child that keeps writing cannot make
// this last.
void DrainWaiting(AnonymousPipe& pipe, containers::ByteBuffer& buffer, OutputSink& sink) {
  DWORD waiting = 0;
  if (!PeekNamedPipe(pipe.ReadEnd(), nullptr, 0, nullptr, &waiting, nullptr)) return;
  while (waiting > 0) {
    uint32_t got = 0;
    if (!ReadChunk(pipe, buffer, sink, waiting, &got) || got == 0) return;
    waiting -= got < waiting ? got : waiting;
  }
}

void Drain(AnonymousPipe& pipe, containers::ByteBuffer& buffer, OutputSink& sink) {
  while (ReadChunk(pipe, buffer, sink)) {
  }
}

int64_t ElapsedSeconds(const DateTime& start) {
  // Signed, so that a clock set back reads as no time passed rather than as a huge span.
  int64_t elapsed = static_cast<int64_t>(DateTime::Now().Value()) - static_cast<int64_t>(start.Value());
  return elapsed > 0 ? elapsed / kTicksPerSecond : 0;
}

// Reads the pipe while the child runs, so that a child writing more than the pipe holds never
// blocks, then drains what is left once it ended. After a time-out the child keeps running and
// only what it had written by then is read.
void CaptureWhileWaiting(AnonymousPipe& pipe, HANDLE process, int32_t timeout_seconds, OutputSink& sink) {
  DateTime start = DateTime::Now();
  pipe.CloseWriteEnd();
  containers::ByteBuffer buffer(kReadBufferSize);
  if (buffer.Size() != kReadBufferSize) return;
  auto expired = [&]() { return timeout_seconds != -1 && ElapsedSeconds(start) >= timeout_seconds; };
  for (;;) {
    if (expired()) {
      DrainWaiting(pipe, buffer, sink);
      return;
    }
    if (WaitForSingleObject(process, kWaitStepMs) != WAIT_TIMEOUT) break;
    while (ReadChunk(pipe, buffer, sink)) {
      if (expired()) {
        DrainWaiting(pipe, buffer, sink);
        return;
      }
    }
  }
  Drain(pipe, buffer, sink);
}

void CollectOutput(AnonymousPipe& pipe, std::wstring* output_text) {
  pipe.CloseWriteEnd();
  output_text->clear();
  containers::ByteBuffer buffer(kReadBufferSize);
  if (buffer.Size() != kReadBufferSize) return;
  OutputSink sink(nullptr, nullptr, output_text);
  Drain(pipe, buffer, sink);
}

// The wait in milliseconds: -1 is without limit, any other negative value no wait, and a value
// beyond what a wait can express the longest finite wait.
DWORD WaitMilliseconds(int32_t timeout_seconds) {
  if (timeout_seconds == -1) return INFINITE;
  if (timeout_seconds <= 0) return 0;
  const uint64_t ms = static_cast<uint64_t>(timeout_seconds) * 1000u;
  return ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
}

void SetError(DWORD* error, DWORD code) {
  if (error) *error = code;
}

// CreateProcessAsUserW with the active session's Winlogon token and the environment of that
// session's Explorer, on the interactive desktop. Nothing is inherited.
BOOL CreateInActiveSession(const wchar_t* application, wchar_t* command_line, DWORD flags, STARTUPINFOW* startup,
                           PROCESS_INFORMATION* info) {
  HANDLE token = GetActiveSessionWinlogonToken();
  if (!token) {
    if (GetLastError() == 0) SetLastError(ERROR_NO_TOKEN);
    return FALSE;
  }
  void* environment = nullptr;
  int32_t explorer = FindSessionExplorer(GetActiveSessionId());
  if (explorer != -1) environment = CreateProcessUserEnvironment(static_cast<DWORD>(explorer));
  wchar_t desktop[] = L"winsta0\\default";
  startup->lpDesktop = desktop;
  SECURITY_ATTRIBUTES process_attributes = {};
  SECURITY_ATTRIBUTES thread_attributes = {};
  BOOL created = FALSE;
  DWORD error = 0;
  {
    ScopedPrivilege quota(L"SeIncreaseQuotaPrivilege");
    ScopedPrivilege assign(L"SeAssignPrimaryTokenPrivilege");
    created = CreateProcessAsUserW(token, application, command_line, &process_attributes, &thread_attributes, FALSE,
                                   flags | CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_CONSOLE | NORMAL_PRIORITY_CLASS,
                                   environment, nullptr, startup, info);
    error = created ? 0 : GetLastError();
  }
  startup->lpDesktop = nullptr;
  if (environment) DestroyEnvironmentBlock(environment);
  CloseHandle(token);
  SetLastError(error);
  return created;
}

}  // namespace

void SetLaunchSystemCallsForTesting(const LaunchSystemCalls* calls) { g_calls = calls ? *calls : LaunchSystemCalls(); }

ProcessLaunchResult LaunchProcess(const std::wstring& application, const std::wstring& parameters,
                                  DWORD creation_flags, bool hidden, bool wait, bool elevate_on_refusal, DWORD* error,
                                  std::wstring* output_text, LaunchOutputCallback output_callback,
                                  void* output_context, bool in_active_session, int32_t timeout_seconds,
                                  LaunchStartedCallback started_callback, void* started_context) {
  ProcessLaunchResult result;
  std::wstring line = application.empty() ? parameters : L" " + parameters;
  if (line.size() > kMaxCommandLine) {
    SetError(error, ERROR_INVALID_PARAMETER);
    if (output_text && !output_callback) output_text->clear();
    return result;
  }

  AnonymousPipe pipe;
  bool capture = output_text || output_callback;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  // A child started in another session inherits nothing: pipe handles would mean nothing there.
  if (capture && !in_active_session && pipe.WriteEnd()) {
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.hStdOutput = pipe.WriteEnd();
    startup.hStdError = pipe.WriteEnd();
  }

  std::vector<wchar_t> command_line(kMaxCommandLine + 1, L'\0');
  line.copy(command_line.data(), line.size());
  const wchar_t* application_arg = application.empty() ? nullptr : application.c_str();
  wchar_t* command_line_arg = parameters.empty() ? nullptr : command_line.data();

  PROCESS_INFORMATION info = {};
  BOOL created = FALSE;
  if (in_active_session) {
    created = CreateInActiveSession(application_arg, command_line_arg, creation_flags, &startup, &info);
  } else {
    created = CreateProcessCall()(application_arg, command_line_arg, nullptr, nullptr, TRUE, creation_flags, nullptr,
                                  nullptr, &startup, &info);
  }
  DWORD create_error = created ? 0 : GetLastError();

  if (created) {
    result.started = true;
    result.process_id = static_cast<int32_t>(info.dwProcessId);
    result.thread_id = static_cast<int32_t>(info.dwThreadId);
    result.process = info.hProcess;
    result.thread = info.hThread;
    if (started_callback) started_callback(started_context, result.process_id);
    if (wait) {
      if (capture) {
        OutputSink sink(output_callback, output_context, output_text);
        if (output_text && !output_callback) output_text->clear();
        CaptureWhileWaiting(pipe, info.hProcess, timeout_seconds, sink);
      } else {
        WaitForSingleObject(info.hProcess, WaitMilliseconds(timeout_seconds));
      }
    }
  } else if (create_error == kErrorElevationRequired && elevate_on_refusal) {
    pipe.Close();
    if (output_text && !output_callback) output_text->clear();
    return RunElevated(application, parameters, hidden, wait, error, started_callback, started_context);
  } else {
    SetError(error, create_error);
  }

  if (output_text && !output_callback && !(created && wait)) {
    if (created) {
      CollectOutput(pipe, output_text);
    } else {
      output_text->clear();
    }
  }
  pipe.Close();
  return result;
}

bool StartProcess(const std::wstring& application, const std::wstring& parameters, bool hidden, bool wait,
                  bool elevate_on_refusal, DWORD* error, int32_t* process_id, std::wstring* output_text,
                  LaunchOutputCallback output_callback, void* output_context, bool in_active_session,
                  int32_t timeout_seconds, LaunchStartedCallback started_callback, void* started_context) {
  if (process_id) *process_id = -1;
  DWORD flags = hidden ? (CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP) : CREATE_NEW_PROCESS_GROUP;
  ProcessLaunchResult result =
      LaunchProcess(application, parameters, flags, hidden, wait, elevate_on_refusal, error, output_text,
                    output_callback, output_context, in_active_session, timeout_seconds, started_callback,
                    started_context);
  if (!result.started) return false;
  if (result.process) CloseHandle(result.process);
  if (result.thread) CloseHandle(result.thread);
  if (process_id) *process_id = result.process_id;
  return true;
}

ProcessLaunchResult RunElevated(const std::wstring& application, const std::wstring& parameters, bool hidden,
                                bool wait, DWORD* error, LaunchStartedCallback started_callback,
                                void* started_context) {
  return ShellExecuteRun(application, parameters, hidden, wait, error, L"runas", started_callback, started_context);
}

ProcessLaunchResult ShellExecuteRun(const std::wstring& application, const std::wstring& parameters, bool hidden,
                                    bool wait, DWORD* error, const std::wstring& verb,
                                    LaunchStartedCallback started_callback, void* started_context) {
  ProcessLaunchResult result;
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.hwnd = nullptr;
  info.lpVerb = verb.c_str();
  info.lpFile = application.c_str();
  info.lpParameters = parameters.c_str();
  info.lpDirectory = nullptr;
  info.nShow = hidden ? SW_HIDE : SW_SHOWNORMAL;
  if (!ShellExecuteCall()(&info)) {
    SetError(error, GetLastError());
    return result;
  }
  result.started = true;
  result.process = info.hProcess;
  if (info.hProcess) {
    DWORD id = GetProcessId(info.hProcess);
    if (id != 0) result.process_id = static_cast<int32_t>(id);
  }
  if (started_callback) started_callback(started_context, result.process_id);
  if (wait && info.hProcess) WaitForSingleObject(info.hProcess, INFINITE);
  return result;
}

void* CreateProcessUserEnvironment(DWORD process_id, DWORD* error) {
  HANDLE token = DuplicateProcessPrimaryToken(process_id);
  if (!token) {
    SetError(error, GetLastError());
    return nullptr;
  }
  void* environment = nullptr;
  if (!CreateEnvironmentBlock(&environment, token, FALSE)) {
    SetError(error, GetLastError());
    environment = nullptr;
  }
  CloseHandle(token);
  return environment;
}

}  // namespace system
}  // namespace utils
