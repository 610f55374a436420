// A Restart Manager of the tests' own (see fake_restart_manager.h). Loaded as a library, this
// image never runs its C runtime start-up: the exports use plain loops and Win32 calls only, and
// all state is constant-initialised.
#include "fake_restart_manager.h"

#include <restartmanager.h>

namespace {

constexpr FakeRmSetup kDefaults = {0, kFakeRmDefaultSession, 0, 0, static_cast<DWORD>(-1), 0, 0, 0, 0, 0};

FakeRmSetup g_setup = kDefaults;
FakeRmState g_state = {};

void Zero(void* target, SIZE_T size) {
  volatile BYTE* bytes = static_cast<volatile BYTE*>(target);
  for (SIZE_T i = 0; i < size; ++i) bytes[i] = 0;
}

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
  WCHAR digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<WCHAR>(L'0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (count > 0 && length + 1 < room) target[length++] = digits[--count];
  target[length] = 0;
}

bool IsOpen(DWORD handle) {
  g_state.last_handle = handle;
  return g_state.session_open != 0 && handle == g_setup.session_handle;
}

}  // namespace

extern "C" {

DWORD WINAPI RmStartSession(DWORD* session, DWORD flags, WCHAR key[]) {
  ++g_state.start_calls;
  g_state.start_flags = flags;
  g_state.key_was_zeroed = 1;
  for (unsigned i = 0; i <= CCH_RM_SESSION_KEY; ++i) {
    if (key[i] != 0) g_state.key_was_zeroed = 0;
  }
  if (g_setup.start_result != ERROR_SUCCESS) return g_setup.start_result;
  *session = g_setup.session_handle;
  CopyText(key, CCH_RM_SESSION_KEY + 1, L"0123456789abcdef0123456789abcdef");
  g_state.session_open = 1;
  return ERROR_SUCCESS;
}

DWORD WINAPI RmEndSession(DWORD session) {
  ++g_state.end_calls;
  if (!IsOpen(session)) return ERROR_INVALID_HANDLE;
  g_state.session_open = 0;
  return ERROR_SUCCESS;
}

DWORD WINAPI RmRegisterResources(DWORD session, UINT file_count, LPCWSTR files[], UINT process_count,
                                 RM_UNIQUE_PROCESS processes[], UINT service_count, LPCWSTR services[]) {
  ++g_state.register_calls;
  if (!IsOpen(session)) return ERROR_INVALID_HANDLE;
  g_state.registered_files = file_count;
  g_state.registered_processes = process_count;
  g_state.registered_services = service_count;
  g_state.file_array_null = files == nullptr;
  g_state.process_array_null = processes == nullptr;
  g_state.service_array_null = services == nullptr;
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
  if (call < 4) g_state.get_list_capacity[call] = count != nullptr ? *count : 0;
  if (!IsOpen(session)) return ERROR_INVALID_HANDLE;
  if (needed == nullptr || count == nullptr || reasons == nullptr) return ERROR_INVALID_PARAMETER;
  const DWORD holders = g_setup.holders;
  g_setup.holders += g_setup.holders_added;
  *needed = holders;
  if (*count < holders) {
    *count = 0;
    return ERROR_MORE_DATA;
  }
  for (DWORD i = 0; i < holders; ++i) {
    RM_PROCESS_INFO& entry = apps[i];
    Zero(&entry, sizeof(entry));
    entry.Process.dwProcessId = 4000 + i;
    entry.Process.ProcessStartTime.dwLowDateTime = 0x1000 + i;
    const bool service = i == g_setup.service_holder;
    NumberedText(entry.strAppName, CCH_RM_MAX_APP_NAME + 1, service ? L"Service holder " : L"Holder ", i);
    if (service) NumberedText(entry.strServiceShortName, CCH_RM_MAX_SVC_NAME + 1, L"txsvc", i);
    entry.ApplicationType = service ? RmService : RmMainWindow;
    entry.AppStatus = RmStatusRunning;
    entry.TSSessionId = service ? 0 : 1;
    entry.bRestartable = (i % 2) == 0;
  }
  *count = holders + (g_setup.overstate_count != 0 ? 1 : 0);
  if (g_setup.leave_reasons == 0) *reasons = g_setup.reboot_reasons;
  return ERROR_SUCCESS;
}

DWORD WINAPI RmShutdown(DWORD session, ULONG flags, RM_WRITE_STATUS_CALLBACK progress) {
  ++g_state.shutdown_calls;
  g_state.shutdown_flags = flags;
  g_state.shutdown_callback_null = progress == nullptr;
  if (!IsOpen(session)) return ERROR_INVALID_HANDLE;
  return g_setup.shutdown_result;
}

DWORD WINAPI RmRestart(DWORD session, DWORD flags, RM_WRITE_STATUS_CALLBACK progress) {
  ++g_state.restart_calls;
  g_state.restart_flags = flags;
  (void)progress;
  if (!IsOpen(session)) return ERROR_INVALID_HANDLE;
  return g_setup.restart_result;
}

void WINAPI FakeRmReset() {
  g_setup = kDefaults;
  Zero(&g_state, sizeof(g_state));
}

void WINAPI FakeRmConfigure(const FakeRmSetup* setup) {
  if (setup != nullptr) g_setup = *setup;
}

void WINAPI FakeRmQuery(FakeRmState* state) {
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
    "\t.ascii \" -export:FakeRmReset=FakeRmReset@0\"\n"
    "\t.ascii \" -export:FakeRmConfigure=FakeRmConfigure@4\"\n"
    "\t.ascii \" -export:FakeRmQuery=FakeRmQuery@4\"\n"
    "\t.text\n");

int main() { return 0; }
