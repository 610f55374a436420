#pragma once
// Fixed values of the protection, process and uninstall exports (declared in tarvexdll.h).

#include <windows.h>

namespace sdk {
namespace core {

// What UninstallRTP passes to the protection executable.
inline constexpr wchar_t kUninstallRtpParameters[] = L"-uninstall";

// StopRTP tests the service's state up to kStopRtpPolls times, sleeping after each test that finds
// it still running or paused.
constexpr int kStopRtpPolls = 10;
constexpr DWORD kStopRtpPollMs = 1000;

// How long StopRunning waits for each process after closing its windows before killing it.
constexpr int kStopRunningTimeoutMs = 10000;

// The separator of Uninstall's list of allowed types.
constexpr wchar_t kAllowedTypesSeparator = L';';

}  // namespace core
}  // namespace sdk
