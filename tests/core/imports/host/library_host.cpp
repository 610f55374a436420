// A host program that loads the library by its full path, the way an installer does. It links
// nothing but the C runtime and kernel32, so every other library in its process came with the
// library it loaded.
//   library_host exports <dll path> <installation folder>
//     calls exports (StopRunning, InitReplace, Uninstall on the folder) and checks their answers
//     and that every library below, where loaded, came from the system folder; exit code 0 when
//     all held, lines on what did not in "<host path>.log".
//   library_host load <library name>
//     LoadLibraryW of the bare name (the system's search order): exit code 0 when it loaded.
//   library_host time <dll path> <anchor path> <rounds>
//     prints the first load and free of each in this process, then one line per round of load
//     and free of both, alternating which goes first, then the first export call after a load.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The libraries the library takes from the system folder itself.
const wchar_t* const kSystemLibraries[] = {L"userenv.dll", L"wtsapi32.dll", L"netapi32.dll", L"mpr.dll",
                                           L"wininet.dll", L"wintrust.dll", L"crypt32.dll", L"bcrypt.dll"};

using InitReplaceFunction = BOOL(WINAPI*)(const char*, char*, DWORD);
using TwoTextFunction = BOOL(WINAPI*)(const char*, const char*);

FILE* g_log = nullptr;

void Log(const wchar_t* format, const std::wstring& a, unsigned long b = 0) {
  if (g_log == nullptr) return;
  std::fwprintf(g_log, format, a.c_str(), b);
  std::fflush(g_log);
}

std::wstring ModulePath(HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
  return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(path, length);
}

std::wstring Folder(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool SameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool InSystemFolder(const std::wstring& path) {
  wchar_t system[MAX_PATH] = {}, wow64[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  GetSystemWow64DirectoryW(wow64, MAX_PATH);
  const std::wstring folder = Folder(path);
  return (system[0] != 0 && SameText(folder, system)) || (wow64[0] != 0 && SameText(folder, wow64));
}

std::string Narrow(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size : 1, '\0');
  if (size > 0) WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &out[0], size, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

template <typename Function>
Function Export(HMODULE dll, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

int RunExports(const std::wstring& dll_path, const std::wstring& installation) {
  HMODULE dll = LoadLibraryW(dll_path.c_str());
  if (dll == nullptr) {
    Log(L"loading %ls failed, error %lu\n", dll_path, GetLastError());
    return 10;
  }
  int result = 0;
  auto stop_running = Export<TwoTextFunction>(dll, "StopRunning");
  auto init_replace = Export<InitReplaceFunction>(dll, "InitReplace");
  auto uninstall = Export<TwoTextFunction>(dll, "Uninstall");
  if (stop_running == nullptr || init_replace == nullptr || uninstall == nullptr) {
    Log(L"%ls lacks an export\n", dll_path);
    return 11;
  }
  if (!stop_running("tx-no-such-image-4711.exe", nullptr)) {
    Log(L"StopRunning answered FALSE, error %ls%lu\n", L"", GetLastError());
    result = 12;
  }
  char buffer[256] = {};
  const std::string host = Narrow(ModulePath(nullptr));
  if (!init_replace(host.c_str(), buffer, sizeof(buffer))) {
    Log(L"InitReplace answered FALSE, error %ls%lu\n", L"", GetLastError());
    result = 13;
  }
  if (!uninstall(Narrow(installation).c_str(), "a;b")) {
    Log(L"Uninstall answered FALSE, error %ls%lu\n", L"", GetLastError());
    result = 14;
  } else if (GetFileAttributesW(installation.c_str()) != INVALID_FILE_ATTRIBUTES) {
    Log(L"Uninstall left %ls\n", installation);
    result = 15;
  }
  for (const wchar_t* name : kSystemLibraries) {
    HMODULE module = GetModuleHandleW(name);
    if (module == nullptr) continue;
    const std::wstring path = ModulePath(module);
    if (!InSystemFolder(path)) {
      Log(L"loaded from outside the system folder: %ls\n", path);
      result = 16;
    }
  }
  FreeLibrary(dll);
  return result;
}

double Now() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return double(counter.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

// One load and free; false when the load failed.
bool LoadAndFree(const std::wstring& path, double* load_ms, double* free_ms) {
  const double start = Now();
  HMODULE module = LoadLibraryW(path.c_str());
  const double loaded = Now();
  if (module == nullptr) return false;
  FreeLibrary(module);
  *load_ms = loaded - start;
  *free_ms = Now() - loaded;
  return true;
}

int RunTimes(const std::wstring& dll_path, const std::wstring& anchor_path, int rounds) {
  double load = 0, free = 0, anchor_load = 0, anchor_free = 0;
  if (!LoadAndFree(dll_path, &load, &free)) return 20;
  if (!LoadAndFree(anchor_path, &anchor_load, &anchor_free)) return 21;
  std::printf("first %.4f %.4f %.4f %.4f\n", load, free, anchor_load, anchor_free);
  for (int round = 0; round < rounds; ++round) {
    bool ok;
    if (round % 2 == 0) {
      ok = LoadAndFree(dll_path, &load, &free) && LoadAndFree(anchor_path, &anchor_load, &anchor_free);
    } else {
      ok = LoadAndFree(anchor_path, &anchor_load, &anchor_free) && LoadAndFree(dll_path, &load, &free);
    }
    if (!ok) return 22;
    std::printf("round %.4f %.4f %.4f %.4f\n", load, free, anchor_load, anchor_free);
  }
  // The first call after a load pays for whatever the library loads on first use.
  HMODULE dll = LoadLibraryW(dll_path.c_str());
  if (dll == nullptr) return 23;
  auto stop_running = Export<TwoTextFunction>(dll, "StopRunning");
  if (stop_running == nullptr) return 24;
  double start = Now();
  stop_running("tx-no-such-image-4711.exe", nullptr);
  const double first_call = Now() - start;
  start = Now();
  stop_running("tx-no-such-image-4711.exe", nullptr);
  const double second_call = Now() - start;
  FreeLibrary(dll);
  std::printf("call %.4f %.4f\n", first_call, second_call);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring command = argv[1];
  if (command == L"exports" && argc == 4) {
    const std::wstring log = ModulePath(nullptr) + L".log";
    g_log = _wfopen(log.c_str(), L"w");
    const int result = RunExports(argv[2], argv[3]);
    if (g_log != nullptr) std::fclose(g_log);
    return result;
  }
  if (command == L"load" && argc == 3) return LoadLibraryW(argv[2]) != nullptr ? 0 : 30;
  if (command == L"time" && argc == 5) return RunTimes(argv[2], argv[3], _wtoi(argv[4]));
  return 2;
}
