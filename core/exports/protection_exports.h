#pragma once
// Fixed values of the protection, process and uninstall exports (declared in tarvexdll.h).

#include <windows.h>

namespace sdk {
namespace core {

// What UninstallRTP passes to the protection executable.
inline constexpr wchar_t kUninstallRtpParameters[] = L"-uninstall";

// How long StopRTP waits, after its stop request, for the service to leave the running and paused
// states (its state is tested in short polls meanwhile).
constexpr DWORD kStopRtpWaitMs = 10000;

// How long StopRunning waits for each process after closing its windows before killing it.
constexpr int kStopRunningTimeoutMs = 10000;

// The separator of Uninstall's list of allowed types.
constexpr wchar_t kAllowedTypesSeparator = L';';

}  // namespace core
}  // namespace sdk
