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

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::wstring WindowsFolder() {
  wchar_t folder[MAX_PATH + 1] = {};
  const UINT length = GetSystemWindowsDirectoryW(folder, MAX_PATH + 1);
  return length > 0 && length <= MAX_PATH ? std::wstring(folder, length) : std::wstring(L"C:\\Windows");
}

// The program a command line names: its first token, quoted or up to the first blank.
std::wstring ProgramOfCommandLine(const std::wstring& line) {
  size_t start = line.find_first_not_of(L" \t");
  if (start == std::wstring::npos) return std::wstring();
  if (line[start] == L'"') {
    const size_t end = line.find(L'"', start + 1);
    return end == std::wstring::npos ? std::wstring() : line.substr(start + 1, end - start - 1);
  }
  const size_t end = line.find_first_of(L" \t", start);
  return line.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

}  // namespace

std::wstring LaunchDirectory(const std::wstring& application, const std::wstring& parameters) {
  std::wstring program = application;
  if (program.empty()) {
    program = ProgramOfCommandLine(parameters);
    // A bare name is searched for by the system: where it is found is not known here.
    if (program.find_first_of(L"\\/:") == std::wstring::npos) program.clear();
  }
  if (!program.empty()) {
    // A relative application path is taken from the caller's current directory, as the system
    // does when it starts it.
    std::vector<wchar_t> full(kMaxCommandLine + 1, L'\0');
    wchar_t* name = nullptr;
    const DWORD length = GetFullPathNameW(program.c_str(), static_cast<DWORD>(full.size()), full.data(), &name);
    if (length > 0 && length < full.size() && name != nullptr && name > full.data()) {
      std::wstring folder(full.data(), static_cast<size_t>(name - full.data()));
      // A drive's root keeps its separator; any other folder loses it.
      if (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
      if (IsFolder(folder)) return folder;
    }
  }
  return WindowsFolder();
}

namespace {

// The child inherits exactly these handles (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), or nothing when
// there are none: never whatever else the host process keeps inheritable.
class InheritedHandles {
 public:
  explicit InheritedHandles(HANDLE only) {
    if (only == nullptr) return;
    handles_[0] = only;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) return;
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_, sizeof(handles_[0]),
                                   nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list_);
      list_ = nullptr;
    }
  }
  ~InheritedHandles() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  // False: nothing is inherited (also when the list could not be built).
  bool Any() const { return list_ != nullptr; }
  LPPROC_THREAD_ATTRIBUTE_LIST List() const { return list_; }

 private:
  HANDLE handles_[1] = {};
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// CreateProcessAsUserW with the active session's Winlogon token and the environment of that
// session's Explorer, on the interactive desktop. Nothing is inherited.
BOOL CreateInActiveSession(const wchar_t* application, wchar_t* command_line, DWORD flags, const wchar_t* directory,
                           STARTUPINFOW* startup, PROCESS_INFORMATION* info) {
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
                                   environment, directory, startup, info);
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
  // A child started in another session inherits nothing: pipe handles would mean nothing there.
  InheritedHandles inherited(capture && !in_active_session ? pipe.WriteEnd() : nullptr);
  STARTUPINFOEXW startup_ex = {};
  STARTUPINFOW& startup = startup_ex.StartupInfo;
  startup.cb = sizeof(startup);
  if (inherited.Any()) {
    startup.cb = sizeof(startup_ex);
    startup_ex.lpAttributeList = inherited.List();
    startup.dwFlags |= STARTF_USESTDHANDLES;
    startup.hStdOutput = pipe.WriteEnd();
    startup.hStdError = pipe.WriteEnd();
  }
  // Never the host's current directory, which may be any folder (a download folder, one the
  // user can write to) and would stay in use while the child runs.
  const std::wstring directory = LaunchDirectory(application, parameters);

  std::vector<wchar_t> command_line(kMaxCommandLine + 1, L'\0');
  line.copy(command_line.data(), line.size());
  const wchar_t* application_arg = application.empty() ? nullptr : application.c_str();
  wchar_t* command_line_arg = parameters.empty() ? nullptr : command_line.data();

  PROCESS_INFORMATION info = {};
  BOOL created = FALSE;
  if (in_active_session) {
    created = CreateInActiveSession(application_arg, command_line_arg,
                                    creation_flags & ~static_cast<DWORD>(EXTENDED_STARTUPINFO_PRESENT),
                                    directory.c_str(), &startup, &info);
  } else {
    // The extended form only with the list: without one the system would read past the block.
    const DWORD flags = inherited.Any() ? creation_flags | EXTENDED_STARTUPINFO_PRESENT
                                        : creation_flags & ~static_cast<DWORD>(EXTENDED_STARTUPINFO_PRESENT);
    created = CreateProcessCall()(application_arg, command_line_arg, nullptr, nullptr, inherited.Any() ? TRUE : FALSE,
                                  flags, nullptr, directory.c_str(), &startup, &info);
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
  // The same folder as a direct start: never the host's current directory.
  const std::wstring directory = LaunchDirectory(application, std::wstring());
  info.lpDirectory = directory.c_str();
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
