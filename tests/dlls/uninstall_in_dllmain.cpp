// A library whose DllMain calls Uninstall of the tarvexdll.dll already loaded in the process, with
// the directory named by the environment variable TX_UNINSTALL_IN_DLLMAIN: the call another
// product's library would make while the loader lock is held.
#include <windows.h>

namespace {

BOOL g_answer = TRUE;
DWORD g_error = 0;
BOOL g_called = FALSE;

}  // namespace

extern "C" __declspec(dllexport) BOOL UninstallInDllMainResult(BOOL* answer, DWORD* error) {
  if (answer != nullptr) *answer = g_answer;
  if (error != nullptr) *error = g_error;
  return g_called;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  char directory[MAX_PATH * 2];
  const DWORD size = GetEnvironmentVariableA("TX_UNINSTALL_IN_DLLMAIN", directory, sizeof(directory));
  if (size == 0 || size >= sizeof(directory)) return TRUE;
  HMODULE library = GetModuleHandleW(L"tarvexdll.dll");
  if (library == nullptr) return TRUE;
  using UninstallFunction = BOOL(WINAPI*)(const char*, const char*);
  const auto uninstall =
      reinterpret_cast<UninstallFunction>(reinterpret_cast<void*>(GetProcAddress(library, "Uninstall")));
  if (uninstall == nullptr) return TRUE;
  SetLastError(0);
  g_answer = uninstall(directory, "exe");
  g_error = GetLastError();
  g_called = TRUE;
  return TRUE;
}
