#include "system/os/system_functions.h"

#include <wininet.h>

#include "system/security/dynamic_library.h"

namespace utils {
namespace system {

namespace {

typedef UINT(WINAPI* GetErrorModeFn)();
typedef BOOL(WINAPI* DnsFlushResolverCacheFn)();

constexpr UINT kNoErrorDialogs = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;

}  // namespace

bool EnableErrorDialogs(bool enable) { return SetProcessErrorMode(enable ? 0 : kNoErrorDialogs); }

bool SetProcessErrorMode(UINT mode) {
  SetErrorMode(mode);
  return true;
}

UINT GetProcessErrorMode() {
  DynamicLibrary kernel32(L"Kernel32.dll");
  if (!kernel32.IsLoaded()) return 0;
  auto get_error_mode = kernel32.GetProcAs<GetErrorModeFn>(L"GetErrorMode");
  return get_error_mode != nullptr ? get_error_mode() : 0;
}

int GetSafeBootMode() { return GetSystemMetrics(SM_CLEANBOOT); }

std::wstring GetLocalComputerName() {
  wchar_t name[32] = {0};
  DWORD size = sizeof(name) / sizeof(name[0]);
  if (!GetComputerNameW(name, &size)) return std::wstring();
  return std::wstring(name, size < 32 ? size : 31);
}

uint32_t GetSystemVolumeSerial() {
  wchar_t folder[MAX_PATH + 1] = {0};
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 0;
  std::wstring root(folder, length);
  size_t separator = root.find_first_of(L"\\/");
  if (separator != std::wstring::npos) root.resize(separator + 1);
  DWORD serial = 0;
  if (!GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return 0;
  return serial;
}

void SleepMs(DWORD milliseconds) { Sleep(milliseconds); }

bool FlushDnsCache() {
  DynamicLibrary dnsapi(L"dnsapi.dll");
  if (!dnsapi.IsLoaded()) return false;
  auto flush = dnsapi.GetProcAs<DnsFlushResolverCacheFn>(L"DnsFlushResolverCache");
  return flush != nullptr && flush() != FALSE;
}

bool IsInternetConnected() {
  DWORD flags = 0;
  return InternetGetConnectedState(&flags, 0) == TRUE;
}

}  // namespace system
}  // namespace utils
