// Host program: loads tarvexdll.dll the way the installer does and reports its exports.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const wchar_t* path = (argv && argc > 1) ? argv[1] : L"tarvexdll.dll";
  HMODULE dll = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!dll) {
    std::printf("cannot load %ls: error %lu\n", path, GetLastError());
    return 1;
  }
  static const char* const kExports[] = {"InitReplace", "BeforeReplace", "AfterReplace", "StartRTP",
                                         "UninstallRTP", "StopRTP", "StopRunning", "Uninstall"};
  int found = 0;
  for (const char* name : kExports) {
    FARPROC proc = GetProcAddress(dll, name);
    std::printf("%-14s %s\n", name, proc ? "exported" : "not exported yet");
    found += proc ? 1 : 0;
  }
  std::printf("loaded %ls: %d of 8 exports\n", path, found);
  FreeLibrary(dll);
  LocalFree(argv);
  return 0;
}
