// A Windows service for the service tests (own process). Options on its binary path:
//   --name NAME        the service name it was installed under (required)
//   --stop-delay MS    stay in SERVICE_STOP_PENDING this long after a stop request (default 0)
//   --log PATH         append "stopped NAME" to this file just before reporting SERVICE_STOPPED
//   --linger MS        after a stop request, go on running this long before stopping (default 0)
// Started outside the service control manager it exits with 2.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

std::wstring g_name;
std::wstring g_log;
DWORD g_stop_delay = 0;
DWORD g_linger = 0;
SERVICE_STATUS_HANDLE g_status_handle = nullptr;
HANDLE g_stop_event = nullptr;
DWORD g_check_point = 0;

void Report(DWORD state, DWORD wait_hint) {
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status.dwWin32ExitCode = NO_ERROR;
  status.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : ++g_check_point;
  status.dwWaitHint = wait_hint;
  SetServiceStatus(g_status_handle, &status);
}

void AppendLog(const std::wstring& line) {
  if (g_log.empty()) return;
  HANDLE file = CreateFileW(g_log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string bytes;
  for (wchar_t c : line) bytes.push_back(static_cast<char>(c < 0x80 ? c : '?'));
  bytes += "\r\n";
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

DWORD WINAPI Handler(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP) {
    // A lingering service takes the request and stays running for now.
    if (g_linger == 0) Report(SERVICE_STOP_PENDING, g_stop_delay + 2000);
    SetEvent(g_stop_event);
    return NO_ERROR;
  }
  if (control == SERVICE_CONTROL_INTERROGATE) return NO_ERROR;
  return ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  g_status_handle = RegisterServiceCtrlHandlerExW(g_name.c_str(), &Handler, nullptr);
  if (g_status_handle == nullptr) return;
  Report(SERVICE_START_PENDING, 3000);
  Report(SERVICE_RUNNING, 0);
  WaitForSingleObject(g_stop_event, INFINITE);
  if (g_linger > 0) {
    Sleep(g_linger);
    Report(SERVICE_STOP_PENDING, g_stop_delay + 2000);
  }
  // A slow stop: the state stays pending, with progress reported every half second.
  DWORD waited = 0;
  while (waited < g_stop_delay) {
    const DWORD step = g_stop_delay - waited < 500 ? g_stop_delay - waited : 500;
    Sleep(step);
    waited += step;
    Report(SERVICE_STOP_PENDING, g_stop_delay - waited + 2000);
  }
  AppendLog(L"stopped " + g_name);
  Report(SERVICE_STOPPED, 0);
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr) return 1;
  for (int i = 1; i + 1 < count; i += 2) {
    if (wcscmp(args[i], L"--name") == 0) g_name = args[i + 1];
    if (wcscmp(args[i], L"--log") == 0) g_log = args[i + 1];
    if (wcscmp(args[i], L"--linger") == 0) g_linger = static_cast<DWORD>(wcstoul(args[i + 1], nullptr, 10));
    if (wcscmp(args[i], L"--stop-delay") == 0) g_stop_delay = static_cast<DWORD>(wcstoul(args[i + 1], nullptr, 10));
  }
  LocalFree(args);
  if (g_name.empty()) return 1;
  g_stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_stop_event == nullptr) return 1;
  SERVICE_TABLE_ENTRYW table[] = {{&g_name[0], &ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) return 2;
  return 0;
}
