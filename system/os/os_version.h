#pragma once
// The running Windows version as an identifier, a display name, the architecture and one summary
// text, for logs, telemetry and version thresholds. A plain record: built once, then only read.
//
// Identifiers grow with the release, so callers compare them: kWindowsVista or above means Vista
// and later, above kWindows2000 means XP and later. An unrecognised version (0) falls on the old
// side of both tests.

#include <windows.h>

#include <cstdint>
#include <string>

namespace utils {
namespace system {

enum OSVersionId : int32_t {
  kWindowsUnknown = 0,
  kWindows2000 = 2,
  kWindowsXP = 3,
  kWindowsServer2003 = 4,
  kWindowsVista = 5,
  kWindowsServer2008 = 6,
  kWindows7 = 7,
  kWindowsServer2008R2 = 8,
  kWindows8 = 9,
  kWindowsServer2012 = 10,
  kWindows81 = 11,
  kWindowsServer2012R2 = 12,
  kWindows10 = 13,
  kWindowsServer2016 = 14,
  kWindowsServer2019 = 15,
};

class OSVersion {
 public:
  // The version the system reports to this process (GetVersionExW; it depends on the host's
  // compatibility manifest: without one, Windows 8.1 and later report 6.2).
  OSVersion();

  // With major not 0 the given major and minor are used (build, product type and service pack
  // stay 0 and empty); otherwise the system's own version.
  void Detect(DWORD major, DWORD minor);

  // Fills every field from the given values: the classification and the texts.
  void Assign(DWORD major, DWORD minor, DWORD build, BYTE product_type, const std::wstring& service_pack,
              bool is_64bit);

  // The identifier for a version (0 when not recognised); its name goes to *name when given.
  static int32_t Classify(DWORD major, DWORD minor, DWORD build, BYTE product_type, std::wstring* name);
  // "<name> (<major>.<minor>.<build>[ <service pack>]) <architecture>".
  static std::wstring FormatFullText(const std::wstring& name, DWORD major, DWORD minor, DWORD build,
                                     const std::wstring& service_pack, const std::wstring& architecture);

  int32_t identifier = kWindowsUnknown;
  std::wstring name;
  std::wstring architecture;  // "64-bit" or "32-bit"
  std::wstring full_text;
  bool is_64bit = false;
  DWORD major = 0;
  DWORD minor = 0;
  DWORD build = 0;
  BYTE product_type = 0;  // VER_NT_WORKSTATION 1, VER_NT_DOMAIN_CONTROLLER 2, VER_NT_SERVER 3
  std::wstring service_pack;
};

// True when this 32-bit process runs under WOW64, that is: the operating system is 64-bit.
bool IsWow64();
// Whether this process itself is 64-bit (a property of the build).
bool IsProcess64Bit();

}  // namespace system
}  // namespace utils
