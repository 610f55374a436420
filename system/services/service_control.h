#pragma once
// State tests of Windows services (installed, running, paused) and stopping a service, optionally
// after its running dependents, waiting while it is in a pending state.
//
// The queries ask the service control manager for what they need only (connect, query status),
// so they answer for callers without administrator rights too. A machine name is empty for the
// local machine. The Win32 code of a failure stays in GetLastError. Nothing logs or throws.

#include <windows.h>

#include <cstdint>
#include <string>

#include "foundation/text/wide_text.h"

namespace utils {
namespace system {

// The service control manager of the machine for an operation that asks it several things (one
// connection instead of one per question): with full access when it can be had, which stopping
// needs, else to connect only, which the queries need. Null when it cannot be opened at all.
SC_HANDLE OpenServiceManager(const std::wstring& machine);

// The service's process identifier (0 when it does not run), or -1 when it cannot be asked.
int32_t GetServiceProcessId(const std::wstring& machine, const std::wstring& name);
// The same through an open service control manager (null: -1).
int32_t GetServiceProcessId(SC_HANDLE manager, const std::wstring& name);

// The SERVICE_STATUS current state (SERVICE_STOPPED 1 ... SERVICE_PAUSED 7); 0 when no such
// service exists; -1 when the service control manager or the service cannot be asked (opening
// refused, query failed).
int32_t GetServiceState(const std::wstring& machine, const std::wstring& name);
// The same through an open service control manager (null: -1).
int32_t GetServiceState(SC_HANDLE manager, const std::wstring& name);

// State not 0: true also when the answer is unknown (-1).
bool IsServiceInstalled(const std::wstring& machine, const std::wstring& name);
bool IsServiceRunning(const std::wstring& machine, const std::wstring& name);
bool IsServicePaused(const std::wstring& machine, const std::wstring& name);

// Stops the service (with stop_dependents, its active dependents first, each through StopService
// with their own dependents and their own wait), then waits while it is pending, up to 6000 ms,
// testing its state in short polls (ServicePollInterval) so that the wait ends soon after the
// state does. The answer tells whether the stop request was accepted (a service already
// stopped counts), not whether the service reached SERVICE_STOPPED. A service that does not exist
// answers true at once. A dependent that cannot be stopped does not end the loop over the others.
bool StopService(const std::wstring& machine, const std::wstring& name, bool stop_dependents);
// The same through an open service control manager (OpenServiceManager), which the dependents'
// stops share. False for a null manager.
bool StopService(SC_HANDLE manager, const std::wstring& machine, const std::wstring& name, bool stop_dependents);

// Waits while the service runs or is paused, up to limit_ms, testing its state in short polls.
// True when it no longer runs and is not paused (also when it cannot be asked), false when the
// limit passed first. The state is tested once more at the limit.
bool WaitWhileServiceActive(SC_HANDLE manager, const std::wstring& name, DWORD limit_ms);

// The pause between two tests of a service's state: a tenth of its wait hint, within 50..250 ms.
DWORD ServicePollInterval(const SERVICE_STATUS& status);

// The control path under StopService. Only SERVICE_CONTROL_STOP is supported (87 otherwise).
bool ServiceControl(const std::wstring& machine, const std::wstring& name, DWORD control, bool stop_dependents);

// Lists the active services that depend on an open service, in the order the system gives them;
// false when the listing fails.
using DependentServicesLister = bool (*)(SC_HANDLE service, const std::wstring& machine, const std::wstring& name,
                                         StringList* dependents);

// The system's listing (EnumDependentServicesW with SERVICE_ACTIVE).
bool ListActiveDependentServices(SC_HANDLE service, const std::wstring& machine, const std::wstring& name,
                                 StringList* dependents);

// Replaces the listing that StopService uses; null restores the system's. For tests on systems
// whose service control manager does not list dependents.
void SetDependentServicesLister(DependentServicesLister lister);

}  // namespace system
}  // namespace utils
