#include "txchild_runner.h"

#include <tlhelp32.h>

#include <vector>

#include "tests/support/child_window.h"

namespace txtest {

std::wstring TestDirectory() {
  wchar_t path[MAX_PATH] = {};
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring directory(path, length);
  size_t slash = directory.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring(L".") : directory.substr(0, slash);
}

std::wstring ChildPath() { return TestDirectory() + L"\\txchild.exe"; }

ChildProcess::ChildProcess(const std::wstring& arguments, bool hidden) {
  std::wstring path = ChildPath();
  std::wstring command_line = L"\"" + path + L"\" " + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  if (!CreateProcessW(path.c_str(), &command_line[0], nullptr, nullptr, FALSE, hidden ? CREATE_NO_WINDOW : 0,
                      nullptr, nullptr, &startup, &info_)) {
    info_ = PROCESS_INFORMATION();
  }
}

ChildProcess::~ChildProcess() {
  if (info_.hProcess) {
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(info_.hProcess, 1);
      WaitForSingleObject(info_.hProcess, 5000);
    }
    CloseHandle(info_.hProcess);
  }
  if (info_.hThread) CloseHandle(info_.hThread);
}

bool ChildProcess::WaitForExit(DWORD milliseconds) const {
  return info_.hProcess && WaitForSingleObject(info_.hProcess, milliseconds) == WAIT_OBJECT_0;
}

bool ChildProcess::Running() const {
  return info_.hProcess && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT;
}

DWORD ChildProcess::ExitCode() const {
  DWORD code = 0;
  if (!info_.hProcess || !GetExitCodeProcess(info_.hProcess, &code)) return 0xFFFFFFFF;
  return code;
}

HWND ChildProcess::WaitForWindow(DWORD milliseconds) const {
  for (DWORD waited = 0;; waited += 50) {
    HWND found = FindChildWindow(info_.dwProcessId);
    if (found) return found;
    if (waited >= milliseconds || !Running()) return nullptr;
    Sleep(50);
  }
}

OwnedProcess::~OwnedProcess() {
  if (process_) {
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, 5000);
    }
    CloseHandle(process_);
  }
  if (thread_) CloseHandle(thread_);
}

int PrivilegeState(const wchar_t* name) {
  LUID luid = {};
  if (!LookupPrivilegeValueW(nullptr, name, &luid)) return -1;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return -1;
  DWORD size = 0;
  GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
  std::vector<BYTE> buffer(size ? size : 1);
  int state = -1;
  if (GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) {
    const TOKEN_PRIVILEGES* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
      const LUID_AND_ATTRIBUTES& entry = privileges->Privileges[i];
      if (entry.Luid.LowPart == luid.LowPart && entry.Luid.HighPart == luid.HighPart) {
        state = (entry.Attributes & SE_PRIVILEGE_ENABLED) ? 1 : 0;
      }
    }
  }
  CloseHandle(token);
  return state;
}

DWORD UnusedProcessId() {
  // Far above any identifier the system hands out, and a multiple of four (the low two bits of
  // an identifier are ignored by the system's table).
  DWORD candidate = 0x3FFFFFFC;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  bool used = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == candidate) used = true;
  }
  CloseHandle(snapshot);
  return used ? 0 : candidate;
}

std::vector<DWORD> DesktopExplorers() {
  GetDesktopWindow();
  std::vector<DWORD> found;
  for (int attempt = 0; attempt < 100 && found.empty(); ++attempt) {
    if (attempt) Sleep(100);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) continue;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
      if (_wcsicmp(entry.szExeFile, L"explorer.exe") == 0) found.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
  }
  return found;
}

std::string ChildPattern(size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

}  // namespace txtest
