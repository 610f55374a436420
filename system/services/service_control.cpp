#include "system/services/service_control.h"

#include <atomic>
#include <vector>

#include "system/services/sc_handle.h"

namespace utils {
namespace system {

namespace {

// The pending wait of a stop keeps the bound of six one-second waits.
constexpr ULONGLONG kPendingWaitLimitMs = 6000;
constexpr DWORD kPollMinimumMs = 50;
constexpr DWORD kPollMaximumMs = 250;

std::atomic<DependentServicesLister> g_dependents_lister{nullptr};

bool IsPending(DWORD state) {
  return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || state == SERVICE_CONTINUE_PENDING ||
         state == SERVICE_PAUSE_PENDING;
}

bool IsActive(DWORD state) { return state == SERVICE_RUNNING || state == SERVICE_PAUSED; }

// Names that can never be a service: the service control manager has nothing to say about them.
bool IsNoSuchService(DWORD error) { return error == ERROR_SERVICE_DOES_NOT_EXIST || error == ERROR_INVALID_NAME; }

// Tests the service's state until `waiting` answers false or the limit has passed, the pauses
// following the service's wait hint; the last test falls on the limit. True when `waiting`
// answered false (or the state could not be asked).
template <typename Waiting>
bool PollServiceState(SC_HANDLE service, ULONGLONG limit_ms, Waiting waiting) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    SERVICE_STATUS status = {};
    if (!QueryServiceStatus(service, &status) || !waiting(status.dwCurrentState)) return true;
    const ULONGLONG elapsed = GetTickCount64() - start;
    if (elapsed >= limit_ms) return false;
    const ULONGLONG left = limit_ms - elapsed;
    const DWORD interval = ServicePollInterval(status);
    Sleep(left < interval ? static_cast<DWORD>(left) : interval);
  }
}

// Up to six seconds while the service is in a pending state.
void WaitWhilePending(SC_HANDLE service) {
  const DWORD error = GetLastError();
  PollServiceState(service, kPendingWaitLimitMs, IsPending);
  SetLastError(error);
}

bool StopWithManager(SC_HANDLE manager, const std::wstring& machine, const std::wstring& name, bool stop_dependents);

}  // namespace

DWORD ServicePollInterval(const SERVICE_STATUS& status) {
  const DWORD tenth = status.dwWaitHint / 10;
  if (tenth < kPollMinimumMs) return kPollMinimumMs;
  if (tenth > kPollMaximumMs) return kPollMaximumMs;
  return tenth;
}

SC_HANDLE OpenServiceManager(const std::wstring& machine) {
  SC_HANDLE manager = OpenSCManagerW(MachineOrLocal(machine), SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) manager = OpenSCManagerW(MachineOrLocal(machine), SERVICES_ACTIVE_DATABASEW, SC_MANAGER_CONNECT);
  return manager;
}

int32_t GetServiceProcessId(const std::wstring& machine, const std::wstring& name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  ScHandle manager(OpenSCManagerW(MachineOrLocal(machine), SERVICES_ACTIVE_DATABASEW, SC_MANAGER_CONNECT));
  return GetServiceProcessId(manager.Get(), name);
}

int32_t GetServiceProcessId(SC_HANDLE manager, const std::wstring& name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (manager == nullptr) return -1;
  ScHandle service(OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS));
  if (!service) return -1;
  SERVICE_STATUS_PROCESS status = {};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof(status),
                            &needed)) {
    return -1;
  }
  return static_cast<int32_t>(status.dwProcessId);
}

int32_t GetServiceState(const std::wstring& machine, const std::wstring& name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ScHandle manager(OpenSCManagerW(MachineOrLocal(machine), SERVICES_ACTIVE_DATABASEW, SC_MANAGER_CONNECT));
  return GetServiceState(manager.Get(), name);
}

int32_t GetServiceState(SC_HANDLE manager, const std::wstring& name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (manager == nullptr) return -1;
  ScHandle service(OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS));
  if (!service) {
    // A service that exists but refuses to be opened is installed, its state unknown.
    return IsNoSuchService(GetLastError()) ? 0 : -1;
  }
  SERVICE_STATUS status = {};
  if (!QueryServiceStatus(service.Get(), &status)) return -1;
  return static_cast<int32_t>(status.dwCurrentState);
}

bool WaitWhileServiceActive(SC_HANDLE manager, const std::wstring& name, DWORD limit_ms) {
  if (manager == nullptr || name.empty()) return true;
  ScHandle service(OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS));
  if (!service) return true;
  const DWORD error = GetLastError();
  const bool ended = PollServiceState(service.Get(), limit_ms, IsActive);
  SetLastError(error);
  return ended;
}

bool IsServiceInstalled(const std::wstring& machine, const std::wstring& name) {
  return GetServiceState(machine, name) != 0;
}

bool IsServiceRunning(const std::wstring& machine, const std::wstring& name) {
  return GetServiceState(machine, name) == SERVICE_RUNNING;
}

bool IsServicePaused(const std::wstring& machine, const std::wstring& name) {
  return GetServiceState(machine, name) == SERVICE_PAUSED;
}

bool ListActiveDependentServices(SC_HANDLE service, const std::wstring& /*machine*/, const std::wstring& /*name*/,
                                 StringList* dependents) {
  if (service == nullptr || dependents == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  DWORD needed = 0;
  DWORD count = 0;
  if (EnumDependentServicesW(service, SERVICE_ACTIVE, nullptr, 0, &needed, &count)) return true;
  if (GetLastError() != ERROR_MORE_DATA) return false;
  if (needed == 0) return true;
  try {
    // Whole entries, so that the records inside are aligned.
    std::vector<ENUM_SERVICE_STATUSW> buffer(needed / sizeof(ENUM_SERVICE_STATUSW) + 1);
    const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(ENUM_SERVICE_STATUSW));
    count = 0;
    if (!EnumDependentServicesW(service, SERVICE_ACTIVE, buffer.data(), size, &needed, &count)) return false;
    for (DWORD i = 0; i < count && i < buffer.size(); ++i) {
      if (buffer[i].lpServiceName != nullptr && buffer[i].lpServiceName[0] != L'\0') {
        dependents->push_back(buffer[i].lpServiceName);
      }
    }
    return true;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

void SetDependentServicesLister(DependentServicesLister lister) { g_dependents_lister.store(lister); }

bool StopService(const std::wstring& machine, const std::wstring& name, bool stop_dependents) {
  return ServiceControl(machine, name, SERVICE_CONTROL_STOP, stop_dependents);
}

bool StopService(SC_HANDLE manager, const std::wstring& machine, const std::wstring& name, bool stop_dependents) {
  if (name.empty() || manager == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return StopWithManager(manager, machine, name, stop_dependents);
}

bool ServiceControl(const std::wstring& machine, const std::wstring& name, DWORD control, bool stop_dependents) {
  if (name.empty() || control != SERVICE_CONTROL_STOP) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  ScHandle manager(OpenSCManagerW(MachineOrLocal(machine), SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS));
  if (!manager) return false;
  return StopWithManager(manager.Get(), machine, name, stop_dependents);
}

namespace {

bool StopWithManager(SC_HANDLE manager, const std::wstring& machine, const std::wstring& name, bool stop_dependents) {
  ScHandle service(OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS));
  if (!service) {
    // Nothing to stop; any other refusal is a failure, not a stopped service.
    return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
  }
  SERVICE_STATUS status = {};
  if (!QueryServiceStatus(service.Get(), &status)) return false;

  bool answer = true;
  if (stop_dependents) {
    StringList dependents;
    DependentServicesLister lister = g_dependents_lister.load();
    if (lister == nullptr) lister = &ListActiveDependentServices;
    bool listed = false;
    try {
      listed = lister(service.Get(), machine, name, &dependents);
    } catch (...) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    answer = listed;
    for (const std::wstring& dependent : dependents) {
      if (!dependent.empty()) StopWithManager(manager, machine, dependent, stop_dependents);
    }
  }
  if (status.dwCurrentState != SERVICE_STOPPED) {
    SERVICE_STATUS after = {};
    answer = ControlService(service.Get(), SERVICE_CONTROL_STOP, &after) != FALSE;
  }
  WaitWhilePending(service.Get());
  return answer;
}

}  // namespace

}  // namespace system
}  // namespace utils
