// Helper child for the process tests. Options run in the order given:
//   --sleep MS        sleep
//   --write N         write N bytes ('a'..'z' repeating) to standard output
//   --stderr N        the same to standard error
//   --flood           write the pattern to standard output without end, until a write fails
//   --echo-cmdline    write the raw command line (8-bit) to standard output
//   --set-event NAME  set the named event (made by the test), to say everything before is done
//   --touch-handle H  use the handle value H (hexadecimal) as the parent's event and file would be
//                     used if this process had inherited them: SetEvent on it and a write of
//                     "leaked" to it; writes nothing to standard output
//   --echo-cwd        write the current directory (8-bit) to standard output
//   --cwd-to PATH     write the current directory (UTF-16) to the file PATH
//   --window close    a top-level window that closes on WM_CLOSE; the message loop then ends
//   --window ignore   a top-level window that ignores every close request and WM_QUIT
//   --window tray     a window that counts message 0x5B4 and exits 500 ms after the first one
//   --exit CODE       exit code when the run ends normally (default 0)
//   --exit-show       exit with the show state the parent asked for (1000 when none was given)
// --life MS bounds the whole run (default 120000) so that a test that fails to end the child
// never leaves it behind.
// A window run exits with 0x100 | 1 (WM_ENDSESSION seen) | 2 (WM_CLOSE seen) | 4 (WM_QUIT seen),
// and a tray run with 1000 + the number of 0x5B4 messages.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

const wchar_t kWindowClass[] = L"TxChildWindow";
const UINT kTrayExitMessage = WM_USER + 436;
const UINT_PTR kLifeTimer = 1;
const UINT_PTR kTrayTimer = 2;

enum WindowMode { kClose, kIgnore, kTray };
WindowMode g_mode = kClose;
DWORD g_seen = 0;
DWORD g_tray_messages = 0;
bool g_leave = false;

bool WriteAll(HANDLE handle, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(bytes.size() - done);
    if (chunk > 65536) chunk = 65536;
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

std::string Pattern(size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ENDSESSION:
      g_seen |= 1;
      return 0;
    case WM_CLOSE:
      g_seen |= 2;
      if (g_mode == kClose) DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      if (g_mode == kClose) g_leave = true;
      return 0;
    case WM_TIMER:
      if (wparam == kLifeTimer || wparam == kTrayTimer) g_leave = true;
      return 0;
    default:
      if (message == kTrayExitMessage && g_mode == kTray) {
        if (g_tray_messages++ == 0) SetTimer(window, kTrayTimer, 500, nullptr);
        return 0;
      }
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

int RunWindow(WindowMode mode, DWORD life_ms) {
  g_mode = mode;
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kWindowClass;
  RegisterClassW(&window_class);
  HWND window = CreateWindowExW(0, kWindowClass, L"txchild", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                nullptr, window_class.hInstance, nullptr);
  if (!window) return 90;
  SetTimer(window, kLifeTimer, life_ms, nullptr);
  MSG message;
  while (!g_leave) {
    BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == -1) break;
    if (got == 0) {
      g_seen |= 4;
      if (g_mode == kIgnore || g_mode == kTray) continue;
      break;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  if (mode == kTray) return static_cast<int>(1000 + g_tray_messages);
  return static_cast<int>(0x100 | g_seen);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 94;
  int exit_code = 0;
  DWORD life_ms = 120000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (wcscmp(argv[i], L"--life") == 0) life_ms = static_cast<DWORD>(_wtoi(argv[i + 1]));
  }
  for (int i = 1; i < argc; ++i) {
    std::wstring option = argv[i];
    const wchar_t* value = i + 1 < argc ? argv[i + 1] : L"";
    if (option == L"--sleep") {
      DWORD ms = static_cast<DWORD>(_wtoi(value));
      Sleep(ms < life_ms ? ms : life_ms);
      ++i;
    } else if (option == L"--write") {
      if (!WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), Pattern(static_cast<size_t>(_wtoi(value))))) return 91;
      ++i;
    } else if (option == L"--stderr") {
      if (!WriteAll(GetStdHandle(STD_ERROR_HANDLE), Pattern(static_cast<size_t>(_wtoi(value))))) return 92;
      ++i;
    } else if (option == L"--echo-cmdline") {
      std::wstring line = GetCommandLineW();
      std::string bytes;
      for (wchar_t c : line) bytes.push_back(c < 0x100 ? static_cast<char>(c) : '?');
      if (!WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes)) return 93;
    } else if (option == L"--flood") {
      const std::string block = Pattern(26 * 40);
      while (WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), block)) {
      }
      return 96;
    } else if (option == L"--set-event") {
      HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, value);
      if (!event || !SetEvent(event)) return 95;
      CloseHandle(event);
      ++i;
    } else if (option == L"--touch-handle") {
      HANDLE handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(wcstoul(value, nullptr, 16)));
      SetEvent(handle);
      DWORD written = 0;
      WriteFile(handle, "leaked", 6, &written, nullptr);
      ++i;
    } else if (option == L"--echo-cwd" || option == L"--cwd-to") {
      wchar_t folder[MAX_PATH + 1] = {};
      const DWORD length = GetCurrentDirectoryW(MAX_PATH + 1, folder);
      if (length == 0 || length > MAX_PATH) return 97;
      if (option == L"--echo-cwd") {
        std::string bytes;
        for (DWORD k = 0; k < length; ++k) bytes.push_back(folder[k] < 0x100 ? static_cast<char>(folder[k]) : '?');
        if (!WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes)) return 93;
      } else {
        HANDLE file = CreateFileW(value, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 98;
        DWORD written = 0;
        const bool ok = WriteFile(file, folder, length * sizeof(wchar_t), &written, nullptr) != FALSE;
        CloseHandle(file);
        if (!ok) return 98;
        ++i;
      }
    } else if (option == L"--window") {
      std::wstring mode = value;
      return RunWindow(mode == L"ignore" ? kIgnore : mode == L"tray" ? kTray : kClose, life_ms);
    } else if (option == L"--exit") {
      exit_code = _wtoi(value);
      ++i;
    } else if (option == L"--exit-show") {
      STARTUPINFOW startup = {};
      startup.cb = sizeof(startup);
      GetStartupInfoW(&startup);
      return (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : 1000;
    } else if (option == L"--life") {
      ++i;
    }
  }
  return exit_code;
}
