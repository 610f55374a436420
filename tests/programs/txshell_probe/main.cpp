// Stands in for the shell that is started after a file replacement: it shows nothing. It appends
// one line to "<its own path>.calls" (UTF-16) telling how it was started: its current directory,
// the value of the variable TX_SHELL_PROBE_MARK ("-" when it has none), and whether the handle
// whose number "<its own path>.handle" holds (decimal text) is open in it and signalled, as the
// test's inheritable event is ("inherited" or "clean"). Then it exits with 0.
#include <windows.h>

#include <cstdlib>
#include <string>

int main() {
  wchar_t own[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  const std::wstring base(own, length);

  wchar_t directory[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, directory);
  wchar_t mark[256] = {};
  const DWORD mark_length = GetEnvironmentVariableW(L"TX_SHELL_PROBE_MARK", mark, 256);

  std::string number;
  HANDLE handle_file = CreateFileW((base + L".handle").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle_file != INVALID_HANDLE_VALUE) {
    char text[32] = {};
    DWORD read = 0;
    ReadFile(handle_file, text, sizeof(text) - 1, &read, nullptr);
    CloseHandle(handle_file);
    number.assign(text, read);
  }
  bool inherited = false;
  if (!number.empty()) {
    HANDLE probe = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(strtoul(number.c_str(), nullptr, 10)));
    DWORD flags = 0;
    inherited = GetHandleInformation(probe, &flags) && WaitForSingleObject(probe, 0) == WAIT_OBJECT_0;
  }

  const std::wstring record = std::wstring(directory) + L"|" +
                              (mark_length > 0 && mark_length < 256 ? std::wstring(mark) : L"-") + L"|" +
                              (inherited ? L"inherited" : L"clean") + L"\n";
  HANDLE file = CreateFileW((base + L".calls").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  WriteFile(file, record.data(), static_cast<DWORD>(record.size() * sizeof(wchar_t)), &written, nullptr);
  CloseHandle(file);
  return 0;
}
