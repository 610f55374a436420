#include "system/os/os_version.h"

#include <cstring>

#include "foundation/text/wide_text.h"

namespace utils {
namespace system {

namespace {

struct VersionRow {
  DWORD major;
  DWORD minor;
  int workstation;  // 1 workstation only, 0 other product types only, -1 any
  int server_2019;  // for the 10.0 servers: 1 build 17763 only, 0 any other build, -1 any
  int32_t identifier;
  const wchar_t* name;
};

constexpr DWORD kServer2019Build = 17763;

constexpr VersionRow kVersions[] = {
    {5, 0, -1, -1, kWindows2000, L"Windows 2000"},
    {5, 1, -1, -1, kWindowsXP, L"Windows XP"},
    {5, 2, -1, -1, kWindowsServer2003, L"Windows Server 2003"},
    {6, 0, 1, -1, kWindowsVista, L"Windows Vista"},
    {6, 0, 0, -1, kWindowsServer2008, L"Windows Server 2008"},
    {6, 1, 1, -1, kWindows7, L"Windows 7"},
    {6, 1, 0, -1, kWindowsServer2008R2, L"Windows Server 2008 R2"},
    {6, 2, 1, -1, kWindows8, L"Windows 8"},
    {6, 2, 0, -1, kWindowsServer2012, L"Windows Server 2012"},
    {6, 3, 1, -1, kWindows81, L"Windows 8.1"},
    {6, 3, 0, -1, kWindowsServer2012R2, L"Windows Server 2012 R2"},
    {10, 0, 1, -1, kWindows10, L"Windows 10"},
    {10, 0, 0, 0, kWindowsServer2016, L"Windows Server 2016"},
    {10, 0, 0, 1, kWindowsServer2019, L"Windows Server 2019"},
};

typedef BOOL(WINAPI* IsWow64ProcessFn)(HANDLE, PBOOL);

}  // namespace

OSVersion::OSVersion() { Detect(0, 0); }

int32_t OSVersion::Classify(DWORD major, DWORD minor, DWORD build, BYTE product_type, std::wstring* name) {
  const bool workstation = product_type == VER_NT_WORKSTATION;
  for (const VersionRow& row : kVersions) {
    if (row.major != major || row.minor != minor) continue;
    if (row.workstation != -1 && (row.workstation == 1) != workstation) continue;
    if (row.server_2019 != -1 && (row.server_2019 == 1) != (build == kServer2019Build)) continue;
    if (name != nullptr) *name = row.name;
    return row.identifier;
  }
  if (name != nullptr) name->clear();
  return kWindowsUnknown;
}

std::wstring OSVersion::FormatFullText(const std::wstring& name, DWORD major, DWORD minor, DWORD build,
                                       const std::wstring& service_pack, const std::wstring& architecture) {
  std::wstring pack = service_pack.empty() ? std::wstring() : L" " + service_pack;
  return FormatString(L"%ls (%lu.%lu.%lu%ls) %ls", name.c_str(), static_cast<unsigned long>(major),
                      static_cast<unsigned long>(minor), static_cast<unsigned long>(build), pack.c_str(),
                      architecture.c_str());
}

void OSVersion::Assign(DWORD major_version, DWORD minor_version, DWORD build_number, BYTE type,
                       const std::wstring& pack, bool os_is_64bit) {
  major = major_version;
  minor = minor_version;
  build = build_number;
  product_type = type;
  service_pack = pack;
  is_64bit = os_is_64bit;
  identifier = Classify(major, minor, build, product_type, &name);
  architecture = is_64bit ? L"64-bit" : L"32-bit";
  full_text = FormatFullText(name, major, minor, build, service_pack, architecture);
}

void OSVersion::Detect(DWORD major_version, DWORD minor_version) {
  OSVERSIONINFOEXW info;
  std::memset(&info, 0, sizeof(info));
  info.dwOSVersionInfoSize = sizeof(info);
  if (major_version != 0) {
    info.dwMajorVersion = major_version;
    info.dwMinorVersion = minor_version;
  } else if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info))) {
    std::memset(&info, 0, sizeof(info));
  }
  info.szCSDVersion[sizeof(info.szCSDVersion) / sizeof(info.szCSDVersion[0]) - 1] = L'\0';
  Assign(info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber, info.wProductType, info.szCSDVersion,
         IsWow64());
}

bool IsWow64() {
  HMODULE kernel32 = GetModuleHandleW(L"kernel32");
  if (kernel32 == nullptr) return false;
  auto is_wow64 = reinterpret_cast<IsWow64ProcessFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel32, "IsWow64Process")));
  if (is_wow64 == nullptr) return false;
  BOOL wow64 = FALSE;
  return is_wow64(GetCurrentProcess(), &wow64) != FALSE && wow64 != FALSE;
}

bool IsProcess64Bit() { return sizeof(void*) == 8; }

}  // namespace system
}  // namespace utils
