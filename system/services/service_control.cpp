#include "system/services/service_control.h"

#include <atomic>
#include <vector>

#include "system/services/sc_handle.h"

namespace utils {
namespace system {

namespace {

constexpr int kPendingWaitSteps = 6;
constexpr DWORD kPendingWaitStepMs = 1000;

std::atomic<DependentServicesLister> g_dependents_lister{nullptr};

bool IsPending(DWORD state) {
  return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || state == SERVICE_CONTINUE_PENDING ||
         state == SERVICE_PAUSE_PENDING;
}

// Names that can never be a service: the service control manager has nothing to say about them.
bool IsNoSuchService(DWORD error) { return error == ERROR_SERVICE_DOES_NOT_EXIST || error == ERROR_INVALID_NAME; }

// Up to six waits of a second while the service is in a pending state.
void WaitWhilePending(SC_HANDLE service) {
  const DWORD error = GetLastError();
  for (int waited = 0;; ++waited) {
    SERVICE_STATUS status = {};
    if (!QueryServiceStatus(service, &status) || !IsPending(status.dwCurrentState) || waited == kPendingWaitSteps) break;
    Sleep(kPendingWaitStepMs);
  }
  SetLastError(error);
}

}  // namespace

int32_t GetServiceProcessId(const std::wstring& machine, const std::wstring& name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  ScHandle manager(OpenSCManagerW(MachineOrLocal(machine), SERVICES_ACTIVE_DATABASEW, SC_MANAGER_CONNECT));
  if (!manager) return -1;
  ScHandle service(OpenServiceW(manager.Get(), name.c_str(), SERVICE_QUERY_STATUS));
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
  if (!manager) return -1;
  ScHandle service(OpenServiceW(manager.Get(), name.c_str(), SERVICE_QUERY_STATUS));
  if (!service) {
    // A service that exists but refuses to be opened is installed, its state unknown.
    return IsNoSuchService(GetLastError()) ? 0 : -1;
  }
  SERVICE_STATUS status = {};
  if (!QueryServiceStatus(service.Get(), &status)) return -1;
  return static_cast<int32_t>(status.dwCurrentState);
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

bool ServiceControl(const std::wstring& machine, const std::wstring& name, DWORD control, bool stop_dependents) {
  if (name.empty() || control != SERVICE_CONTROL_STOP) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  ScHandle manager(OpenSCManagerW(MachineOrLocal(machine), SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS));
  if (!manager) return false;
  ScHandle service(OpenServiceW(manager.Get(), name.c_str(), SERVICE_ALL_ACCESS));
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
    for (const std::wstring& dependent : dependents) StopService(machine, dependent, stop_dependents);
  }
  if (status.dwCurrentState != SERVICE_STOPPED) {
    SERVICE_STATUS after = {};
    answer = ControlService(service.Get(), SERVICE_CONTROL_STOP, &after) != FALSE;
  }
  WaitWhilePending(service.Get());
  return answer;
}

}  // namespace system
}  // namespace utils
