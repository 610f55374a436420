// Host program: loads tarvexdll.dll the way the installer does and drives each of its exports on
// things it creates itself, printing every result:
//   InitReplace  on a temporary file that this program holds open;
//   AfterReplace only to end that replacement session, and only while Explorer runs (so it never
//                starts one); BeforeReplace is not called: it makes Explorer exit;
//   StopRTP      only when no protection service is installed here;
//   StopRunning  on an image name that nobody runs;
//   StartRTP and UninstallRTP on a copy of the stand-in protection executable (txrtp_standin.exe,
//                built beside this program), which records its parameters and exits at once;
//   Uninstall    on a scratch installation directory made under C:\ with a configuration file.
// Exit code 0 when every export answered as expected.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>

namespace {

using InitReplaceFunction = BOOL(WINAPI*)(const char*, char*, DWORD);
using TwoTextFunction = BOOL(WINAPI*)(const char*, const char*);
using OneTextFunction = BOOL(WINAPI*)(const char*);
using NoArgumentFunction = BOOL(WINAPI*)();

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kProductProgramName[] = L"TarvexDLL";
const wchar_t kProtectionService[] = L"txrtservice";
const wchar_t kStandInName[] = L"txrtp_standin.exe";

int g_failures = 0;

void Report(const char* name, BOOL result, BOOL expected, const std::string& detail) {
  const bool ok = result == expected;
  if (!ok) ++g_failures;
  std::printf("%-13s -> %s%s%s\n", name, result ? "TRUE" : "FALSE", ok ? "" : "  (unexpected)",
              detail.empty() ? "" : ("  " + detail).c_str());
}

std::string ToAcp(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                       nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
  }
  return out;
}

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  const size_t slash = folder.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
}

std::wstring UniqueTag() {
  return std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(file);
  return ok;
}

// The stand-in's record: one line of parameters per run, UTF-16.
std::wstring ReadCalls(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::wstring();
  std::wstring text;
  wchar_t chunk[512];
  DWORD read = 0;
  while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0) text.append(chunk, read / sizeof(wchar_t));
  CloseHandle(file);
  return text;
}

std::wstring LastLine(const std::wstring& text) {
  std::wstring trimmed = text;
  while (!trimmed.empty() && trimmed.back() == L'\n') trimmed.pop_back();
  const size_t newline = trimmed.find_last_of(L'\n');
  return newline == std::wstring::npos ? trimmed : trimmed.substr(newline + 1);
}

// Deletes what this program made in its scratch folder (files only, one level).
void RemoveScratch(const std::wstring& folder) {
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder + L"\\" + data.cFileName).c_str());
    } while (FindNextFileW(search, &data));
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

bool IsProcessRunningByName(const wchar_t* image_name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
    found = lstrcmpiW(entry.szExeFile, image_name) == 0;
  }
  CloseHandle(snapshot);
  return found;
}

bool IsServiceInstalledHere(const wchar_t* name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return true;  // cannot tell: treat as installed and leave it alone
  SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
  const bool installed = service != nullptr || GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return installed;
}

bool HasRunValue(const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    return false;
  }
  const bool present = RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(key);
  return present;
}

template <typename Function>
Function Resolve(HMODULE dll, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  const std::wstring dll_path = (argv && argc > 1) ? std::wstring(argv[1]) : ProgramFolder() + L"\\tarvexdll.dll";
  if (argv) LocalFree(argv);

  HMODULE dll = LoadLibraryExW(dll_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!dll) {
    std::printf("cannot load %ls: error %lu\n", dll_path.c_str(), GetLastError());
    return 1;
  }
  auto init_replace = Resolve<InitReplaceFunction>(dll, "InitReplace");
  auto before_replace = Resolve<TwoTextFunction>(dll, "BeforeReplace");
  auto after_replace = Resolve<NoArgumentFunction>(dll, "AfterReplace");
  auto start_rtp = Resolve<TwoTextFunction>(dll, "StartRTP");
  auto uninstall_rtp = Resolve<OneTextFunction>(dll, "UninstallRTP");
  auto stop_rtp = Resolve<NoArgumentFunction>(dll, "StopRTP");
  auto stop_running = Resolve<TwoTextFunction>(dll, "StopRunning");
  auto uninstall = Resolve<TwoTextFunction>(dll, "Uninstall");
  const int found = !!init_replace + !!before_replace + !!after_replace + !!start_rtp + !!uninstall_rtp + !!stop_rtp +
                    !!stop_running + !!uninstall;
  std::printf("loaded %ls: %d of 8 exports\n", dll_path.c_str(), found);
  if (found != 8) {
    FreeLibrary(dll);
    return 1;
  }

  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring scratch = std::wstring(temp) + L"tarvexhost-" + UniqueTag();
  if (!CreateDirectoryW(scratch.c_str(), nullptr)) {
    std::printf("cannot create %ls: error %lu\n", scratch.c_str(), GetLastError());
    FreeLibrary(dll);
    return 1;
  }

  // InitReplace on a file this program holds open.
  {
    const std::wstring held = scratch + L"\\held-file.txt";
    HANDLE file = CreateFileW(held.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    char holders[1024];
    const BOOL result = init_replace(ToAcp(held).c_str(), holders, sizeof(holders));
    holders[sizeof(holders) - 1] = 0;
    Report("InitReplace", result, TRUE,
           holders[0] ? std::string("holders: ") + holders : "no holder listed by the Restart Manager");
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (IsProcessRunningByName(L"explorer.exe")) {
      Report("AfterReplace", after_replace(), TRUE, "session ended (Explorer runs, so none is started)");
    } else {
      std::printf("AfterReplace  -> not called: no Explorer runs, it would start one\n");
    }
    std::printf("BeforeReplace -> not called: it makes Explorer exit\n");
  }

  // StopRTP only where no protection service exists to be stopped.
  if (IsServiceInstalledHere(kProtectionService)) {
    std::printf("StopRTP       -> not called: a %ls service is installed here\n", kProtectionService);
  } else {
    const ULONGLONG start = GetTickCount64();
    const BOOL result = stop_rtp();
    Report("StopRTP", result, TRUE,
           "no " + ToAcp(kProtectionService) + " installed, " + std::to_string(GetTickCount64() - start) + " ms");
  }

  // StopRunning on an image name nobody runs.
  {
    const std::string nobody = ToAcp(L"tarvexhost-nobody-" + UniqueTag() + L".exe");
    Report("StopRunning", stop_running(nobody.c_str(), ""), TRUE, "image " + nobody + " (nobody runs it)");
  }

  // StartRTP and UninstallRTP on a copy of the stand-in.
  {
    const std::wstring source = ProgramFolder() + L"\\" + kStandInName;
    const std::wstring copy = scratch + L"\\" + kStandInName;
    if (!CopyFileW(source.c_str(), copy.c_str(), TRUE)) {
      std::printf("StartRTP      -> not called: %ls missing (error %lu)\n", source.c_str(), GetLastError());
      std::printf("UninstallRTP  -> not called\n");
      ++g_failures;
    } else {
      const std::wstring calls = copy + L".calls";
      BOOL result = start_rtp(ToAcp(copy).c_str(), "-install -silent");
      Report("StartRTP", result, TRUE, "stand-in ran with: " + ToAcp(LastLine(ReadCalls(calls))));
      result = uninstall_rtp(ToAcp(copy).c_str());
      Report("UninstallRTP", result, TRUE, "stand-in ran with: " + ToAcp(LastLine(ReadCalls(calls))));
    }
  }

  // Uninstall on a scratch installation directory under C:\ with a configuration file.
  {
    const std::wstring directory = L"C:\\TarvexHostUninstall-" + UniqueTag();
    if (HasRunValue(kProductProgramName)) {
      std::printf("Uninstall     -> not called: the product's start-up entry exists here\n");
    } else if (!CreateDirectoryW(directory.c_str(), nullptr) ||
               !WriteBytes(directory + L"\\config.ini", "scratch configuration of the host program") ||
               !WriteBytes(directory + L"\\readme.txt", "installed file")) {
      std::printf("Uninstall     -> not called: cannot prepare %ls (error %lu)\n", directory.c_str(), GetLastError());
      ++g_failures;
    } else {
      const ULONGLONG start = GetTickCount64();
      const BOOL result = uninstall(ToAcp(directory).c_str(), "exe;;dll");
      const bool gone = !Exists(directory);
      Report("Uninstall", result, TRUE,
             ToAcp(directory) + (gone ? " deleted" : " still there") + ", " +
                 std::to_string(GetTickCount64() - start) + " ms");
      if (!gone) ++g_failures;
    }
  }

  RemoveScratch(scratch);
  FreeLibrary(dll);
  std::printf("host: %s\n", g_failures == 0 ? "every export answered as expected" : "some exports answered unexpectedly");
  return g_failures == 0 ? 0 : 1;
}
