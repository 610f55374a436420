#pragma once
// Small system functions: the process error mode, the safe-boot mode, the machine identifier,
// sleeping, the DNS cache flush and the connectivity test. None fails loudly.

#include <windows.h>

#include <cstdint>
#include <string>

namespace utils {
namespace system {

// Error dialogs on (mode 0) or off (SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX).
bool EnableErrorDialogs(bool enable);
// SetErrorMode; always true. Used to restore a mode saved with GetProcessErrorMode.
bool SetProcessErrorMode(UINT mode);
// GetErrorMode, looked up at run time; 0 when the system lacks it.
UINT GetProcessErrorMode();

// 0 normal boot, 1 safe mode, 2 safe mode with networking.
int GetSafeBootMode();

// Base64 of the 8-bit text "<computer name>-<system volume serial in lower-case hex>". Always
// true; a failed name or serial query gives "" or 0 inside the text.
bool GetMachineId(std::wstring* id);
// The same from given parts.
std::wstring FormatMachineId(const std::wstring& computer_name, uint32_t volume_serial);

// The NetBIOS computer name; "" on failure.
std::wstring GetLocalComputerName();
// The serial number of the volume holding the system folder; 0 on failure.
uint32_t GetSystemVolumeSerial();

void SleepMs(DWORD milliseconds);

// DnsFlushResolverCache of dnsapi.dll; false when the library or the entry point is missing.
bool FlushDnsCache();

// InternetGetConnectedState answers TRUE.
bool IsInternetConnected();

}  // namespace system
}  // namespace utils
