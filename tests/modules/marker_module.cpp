// A stand-in for a module that a configuration file could make OpenSSL load: it is no provider at
// all, but loading it leaves a marker file (named by TX_MARKER_FILE) holding the loader's process
// id, so a test can tell whether anything loaded it.

#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t path[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"TX_MARKER_FILE", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return TRUE;
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return TRUE;
  DWORD id = GetCurrentProcessId();
  DWORD written = 0;
  WriteFile(file, &id, sizeof(id), &written, nullptr);
  CloseHandle(file);
  return TRUE;
}
