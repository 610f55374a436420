// A Restart Manager of the tests' own (see fake_restart_manager.h). Loaded as a library, this
// image never runs its C runtime start-up: the exports use plain loops and Win32 calls only, and
// all state is constant-initialised.
#include "fake_restart_manager.h"

#include <restartmanager.h>

namespace {

// Computed at compile time, so g_setup holds the defaults even when no start-up code has run.
// FakeRmReset copies it again.
constexpr FakeRmSetup kDefaults = FakeRmDefaults();

// Not only input: RmGetList raises holders in it when holders_added is set.
FakeRmSetup g_setup = kDefaults;
FakeRmState g_state = {};
// Shares its index with filter_modules and filter_actions in g_state, but is not part of what
// FakeRmQuery hands out.
DWORD g_filter_accepted[4] = {};  // per recorded filter call: it answered ERROR_SUCCESS

// The volatile writes keep the loop from being turned into a call to memset, which belongs to the
// C runtime.
void Zero(void* target, SIZE_T size) {
  volatile BYTE* bytes = static_cast<volatile BYTE*>(target);
  for (SIZE_T i = 0; i < size; ++i) bytes[i] = 0;
}

// The room counts the terminator and must be at least 1: a room of 64 keeps up to 63 characters
// and cuts the rest. A null source gives an empty string.
void CopyText(WCHAR* target, SIZE_T room, const WCHAR* source) {
  SIZE_T i = 0;
  if (source != nullptr) {
    for (; i + 1 < room && source[i] != 0; ++i) target[i] = source[i];
  }
  target[i] = 0;
}

// "<prefix><number>" without the C runtime.
void NumberedText(WCHAR* target, SIZE_T room, const WCHAR* prefix, DWORD number) {
  CopyText(target, room, prefix);
  SIZE_T length = 0;
  while (target[length] != 0) ++length;
  // Digits come out lowest first and are copied back in reverse: 40 is stored as 0, 4 and written
  // as 40. The do loop makes 0 yield one digit, and a DWORD needs ten at most.
  WCHAR digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<WCHAR>(L'0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (count > 0 && length + 1 < room) target[length++] = digits[--count];
  target[length] = 0;
}

// Whether an RmNoRestart filter names this module (compared without regard to case).
bool NoRestartFilterFor(const WCHAR* module) {
  // filter_calls goes on counting past the four slots that are recorded.
  const DWORD kept = g_state.filter_calls < 4 ? g_state.filter_calls : 4;
  for (DWORD i = 0; i < kept; ++i) {
    if (g_filter_accepted[i] == 0 || g_state.filter_actions[i] != RmNoRestart) continue;
    // Compares the whole stored string, so a filter must name the program by the same path as
    // explorer_path; a bare file name does not match.
    if (lstrcmpiW(g_state.filter_modules[i], module) == 0) return true;
  }
  return false;
}

// Also records the handle, so last_handle shows refused handles too. Each export that takes a
// session goes through here.
bool IsOpen(DWORD handle) {
  g_state.last_handle = handle;
  return g_state.session_open != 0 && handle == g_setup.session_handle;
}

}  // namespace

extern "C" {

DWORD WINAPI RmStartSession(DWORD* session, DWORD flags, WCHAR key[]) {
  ++g_state.start_calls;
  g_state.start_flags = flags;
  // The key is inspected before anything is written to it, terminator included, so the caller's
  // buffer must hold CCH_RM_SESSION_KEY + 1 characters.
  g_state.key_was_zeroed = 1;
  for (unsigned i = 0; i <= CCH_RM_SESSION_KEY; ++i) {
    if (key[i] != 0) g_state.key_was_zeroed = 0;
  }
  // A configured failure leaves the caller's handle and key untouched and opens no session.
  if (g_setup.start_result != ERROR_SUCCESS) return g_setup.start_result;
  *session = g_setup.session_handle;
  CopyText(key, CCH_RM_SESSION_KEY + 1, L"0123456789abcdef0123456789abcdef");
  g_state.session_open = 1;
  return ERROR_SUCCESS;
}

DWORD WINAPI RmEndSession(DWORD session) {
  ++g_state.end_calls;
  // The call is counted before this check, so a second end shows up in end_calls and gets
  // ERROR_INVALID_HANDLE.
  if (!IsOpen(session)) return ERROR_INVALID_HANDLE;
  g_state.session_open = 0;
  return ERROR_SUCCESS;
}

DWORD WINAPI RmRegisterResources(DWORD session, UINT file_count, LPCWSTR files[], UINT process_count,
                                 RM_UNIQUE_PROCESS processes[], UINT service_count, LPCWSTR services[]) {
  ++g_state.register_calls;
  if (!IsOpen(session)) return ERROR_INVALID_HANDLE;
  // Counts are replaced, not added up: after several calls they describe the last accepted one.
  g_state.registered_files = file_count;
  g_state.registered_processes = process_count;
  g_state.registered_services = service_count;
  g_state.file_array_null = files == nullptr;
  g_state.process_array_null = processes == nullptr;
  g_state.service_array_null = services == nullptr;
  // Only the first entry of each kind is kept. A later call without files leaves the earlier name
  // in place.
  if (file_count > 0 && files != nullptr) CopyText(g_state.first_file, MAX_PATH, files[0]);
  if (process_count > 0 && processes != nullptr) {
    g_state.first_process_id = processes[0].dwProcessId;
    g_state.first_process_time = processes[0].ProcessStartTime;
  }
  if (service_count > 0 && services != nullptr) CopyText(g_state.first_service, 64, services[0]);
  return ERROR_SUCCESS;
}

DWORD WINAPI RmGetList(DWORD session, UINT* needed, UINT* count, RM_PROCESS_INFO apps[], LPDWORD reasons) {
  const DWORD call = g_state.get_list_calls++;
  // The room is recorded before the handle is checked, and a null count is recorded as 0.
  if (call < 4) g_state.get_list_capacity[call] = count != nullptr ? *count : 0;
  if (!IsOpen(session)) return ERROR_INVALID_HANDLE;
  if (needed == nullptr || count == nullptr || reasons == nullptr) return ERROR_INVALID_PARAMETER;
  // Growth takes effect from the next call. With 2 holders and 1 added per call, a caller told it
  // needs 2 comes back with room for 2, finds 3 and gets ERROR_MORE_DATA again.
  const DWORD holders = g_setup.holders;
  g_setup.holders += g_setup.holders_added;
  const DWORD listed = holders + (g_setup.explorer_process_id != 0 ? 1 : 0);
  *needed = listed;
  // With too little room no entry is written and the reasons word stays as it was; only the needed
  // count tells the caller how much to offer.
  if (*count < listed) {
    *count = 0;
    return ERROR_MORE_DATA;
  }
  for (DWORD i = 0; i < holders; ++i) {
    RM_PROCESS_INFO& entry = apps[i];
    Zero(&entry, sizeof(entry));
    // Process id and start time follow the index, so entries can be told apart: holder 2 has id
    // 4002 and low time 0x1002.
    entry.Process.dwProcessId = 4000 + i;
    entry.Process.ProcessStartTime.dwLowDateTime = 0x1000 + i;
    // The default of -1 becomes the largest DWORD, which no index in this loop reaches.
    const bool service = i == g_setup.service_holder;
    NumberedText(entry.strAppName, CCH_RM_MAX_APP_NAME + 1, service ? L"Service holder " : L"Holder ", i);
    if (service) NumberedText(entry.strServiceShortName, CCH_RM_MAX_SVC_NAME + 1, L"txsvc", i);
    entry.ApplicationType = service ? RmService : RmMainWindow;
    entry.AppStatus = RmStatusRunning;
    entry.TSSessionId = service ? 0 : 1;
    // Even holders can be restarted and odd ones cannot, so a list of two or more has both kinds.
    entry.bRestartable = (i % 2) == 0;
  }
  if (g_setup.explorer_process_id != 0) {
    // The slot after the last holder; listed already counted it in the room check. Its start time
    // stays zero.
    RM_PROCESS_INFO& entry = apps[holders];
    Zero(&entry, sizeof(entry));
    entry.Process.dwProcessId = g_setup.explorer_process_id;
    CopyText(entry.strAppName, CCH_RM_MAX_APP_NAME + 1, L"Windows Explorer");
    entry.ApplicationType = RmExplorer;
    entry.AppStatus = RmStatusRunning;
    entry.TSSessionId = 1;
    entry.bRestartable = TRUE;
  }
  *count = listed + (g_setup.overstate_count != 0 ? 1 : 0);
  if (g_setup.leave_reasons == 0) *reasons = g_setup.reboot_reasons;
  return ERROR_SUCCESS;
}

DWORD WINAPI RmShutdown(DWORD session, ULONG flags, RM_WRITE_STATUS_CALLBACK progress) {
  ++g_state.shutdown_calls;
  g_state.shutdown_flags = flags;
  g_state.shutdown_callback_null = progress == nullptr;
  if (!IsOpen(session)) return ERROR_INVALID_HANDLE;
  // A configured failure returns before the shell's process is touched.
  if (g_setup.shutdown_result != ERROR_SUCCESS) return g_setup.shutdown_result;
  if (g_setup.explorer_process_id != 0) {
    HANDLE shell = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, g_setup.explorer_process_id);
    if (shell != nullptr) {
      // Terminating only starts the exit, so the flag waits up to 10 seconds for the process to be
      // gone. RmRestart relies on this flag; the answer below is ERROR_SUCCESS either way.
      if (TerminateProcess(shell, 0) && WaitForSingleObject(shell, 10000) == WAIT_OBJECT_0) g_state.explorer_ended = 1;
      CloseHandle(shell);
    }
  }
  return ERROR_SUCCESS;
}

DWORD WINAPI RmRestart(DWORD session, DWORD flags, RM_WRITE_STATUS_CALLBACK progress) {
  ++g_state.restart_calls;
  g_state.restart_flags = flags;
  (void)progress;
  if (!IsOpen(session)) return ERROR_INVALID_HANDLE;
  if (g_setup.restart_result != ERROR_SUCCESS) return g_setup.restart_result;
  // The flag is not cleared here, so each further successful call starts the program again and
  // explorer_restarts counts it.
  if (g_state.explorer_ended != 0 && g_setup.explorer_path[0] != 0 && !NoRestartFilterFor(g_setup.explorer_path)) {
    STARTUPINFOW startup;
    Zero(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info;
    Zero(&info, sizeof(info));
    WCHAR command_line[MAX_PATH];
    // CreateProcessW may write to its command line, so it gets a local copy and the setup stays
    // unchanged.
    CopyText(command_line, MAX_PATH, g_setup.explorer_command_line);
    if (CreateProcessW(g_setup.explorer_path, command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &info)) {
      ++g_state.explorer_restarts;
      g_state.explorer_restarted_id = info.dwProcessId;
      // Closing the handles does not end the process; the recorded id is what remains to reach it
      // by.
      CloseHandle(info.hThread);
      CloseHandle(info.hProcess);
    }
  }
  return ERROR_SUCCESS;
}

DWORD WINAPI RmAddFilter(DWORD session, LPCWSTR module, RM_UNIQUE_PROCESS* process, LPCWSTR service,
                         RM_FILTER_ACTION action) {
  const DWORD call = g_state.filter_calls++;
  if (call < 4) {
    CopyText(g_state.filter_modules[call], MAX_PATH, module);
    g_state.filter_actions[call] = action;
  }
  if (process != nullptr || service != nullptr) g_state.filter_process_or_service = 1;
  // Counts filters that come after any RmShutdown call, even one that was refused or failed.
  if (g_state.shutdown_calls != 0) ++g_state.filter_calls_after_shutdown;
  if (!IsOpen(session)) return ERROR_INVALID_HANDLE;
  // A filter sent with a wrong handle returned above, so its slot stays 0 and NoRestartFilterFor
  // passes over it.
  if (call < 4) g_filter_accepted[call] = g_setup.filter_result == ERROR_SUCCESS;
  return g_setup.filter_result;
}

void WINAPI FakeRmReset() {
  // Also undoes the growth of holders made by RmGetList. The filter answers are cleared along with
  // the state because the two are read together.
  g_setup = kDefaults;
  Zero(&g_state, sizeof(g_state));
  Zero(g_filter_accepted, sizeof(g_filter_accepted));
}

void WINAPI FakeRmConfigure(const FakeRmSetup* setup) {
  // Replaces the whole setup and leaves the counters running, so fields the caller does not care
  // about should come from FakeRmDefaults.
  if (setup != nullptr) g_setup = *setup;
}

void WINAPI FakeRmQuery(FakeRmState* state) {
  // Hands out a copy; later calls do not change what the test already holds.
  if (state != nullptr) *state = g_state;
}

}  // extern "C"

// Plain export names for the __stdcall functions, as the system library has them.
__asm__(
    ".section .drectve\n"
    "\t.ascii \" -export:RmStartSession=RmStartSession@12\"\n"
    "\t.ascii \" -export:RmEndSession=RmEndSession@4\"\n"
    "\t.ascii \" -export:RmRegisterResources=RmRegisterResources@28\"\n"
    "\t.ascii \" -export:RmGetList=RmGetList@20\"\n"
    "\t.ascii \" -export:RmShutdown=RmShutdown@12\"\n"
    "\t.ascii \" -export:RmRestart=RmRestart@12\"\n"
    "\t.ascii \" -export:RmAddFilter=RmAddFilter@20\"\n"
    "\t.ascii \" -export:FakeRmReset=FakeRmReset@0\"\n"
    "\t.ascii \" -export:FakeRmConfigure=FakeRmConfigure@4\"\n"
    "\t.ascii \" -export:FakeRmQuery=FakeRmQuery@4\"\n"
    "\t.text\n");

// Run as a program, the image does nothing; its use lies in the exports.
int main() { return 0; }
