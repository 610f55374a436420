#include "system/services/service_record.h"

#include <cwchar>

#include "system/os/os_version.h"
#include "system/services/sc_handle.h"
#include "system/services/service_control.h"

namespace utils {
namespace system {

namespace {

constexpr wchar_t kServicesKey[] = L"System\\CurrentControlSet\\Services\\";
constexpr wchar_t kDescriptionValue[] = L"Description";

// A service's own registry key, for the Windows 2000 description. Service names hold no path
// separators; one that does would name some other key.
bool ServiceKeyPath(const std::wstring& name, std::wstring* path) {
  if (name.empty() || name.find_first_of(L"\\/") != std::wstring::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  *path = std::wstring(kServicesKey) + name;
  return true;
}

// A string the service control manager placed inside the block; one pointing anywhere else is
// not read.
std::wstring StringInBlock(const std::vector<BYTE>& block, const wchar_t* text) {
  if (text == nullptr || block.empty()) return std::wstring();
  const BYTE* begin = block.data();
  const BYTE* end = begin + block.size();
  const BYTE* at = reinterpret_cast<const BYTE*>(text);
  if (at < begin || at >= end) return std::wstring();
  const size_t room = static_cast<size_t>(end - at) / sizeof(wchar_t);
  return std::wstring(text, wcsnlen(text, room));
}

// The dependency list whole: each name with its NUL, then the empty name's NUL.
std::wstring MultiStringInBlock(const std::vector<BYTE>& block, const wchar_t* list) {
  if (list == nullptr || block.empty()) return std::wstring();
  const BYTE* begin = block.data();
  const BYTE* end = begin + block.size();
  const BYTE* at = reinterpret_cast<const BYTE*>(list);
  if (at < begin || at >= end) return std::wstring();
  const size_t room = static_cast<size_t>(end - at) / sizeof(wchar_t);
  std::wstring result;
  size_t position = 0;
  while (position < room && list[position] != L'\0') {
    const size_t length = wcsnlen(list + position, room - position);
    result.append(list + position, length);
    result.push_back(L'\0');
    position += length + 1;
  }
  if (!result.empty()) result.push_back(L'\0');
  return result;
}

int32_t DetectOsIdentifier() {
  try {
    return OSVersion().identifier;
  } catch (...) {
    return kWindowsUnknown;
  }
}

// The Windows 2000 form: the service key's "Description" value laid out as
// SERVICE_DESCRIPTIONW with its text behind it (a null text when there is no value).
bool ReadRegistryDescription(const std::wstring& name, BYTE* buffer, DWORD* size) {
  std::wstring path;
  if (!ServiceKeyPath(name, &path)) return false;
  HKEY key = nullptr;
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key);
  if (result != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(result));
    return false;
  }
  std::wstring text;
  bool has_text = false;
  DWORD type = 0;
  DWORD bytes = 0;
  result = RegQueryValueExW(key, kDescriptionValue, nullptr, &type, nullptr, &bytes);
  if (result == ERROR_SUCCESS && type == REG_SZ) {
    std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD read = bytes;
    result = RegQueryValueExW(key, kDescriptionValue, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &read);
    if (result == ERROR_SUCCESS && type == REG_SZ) {
      // The stored data need not end with a NUL.
      text.assign(data.data(), wcsnlen(data.data(), read / sizeof(wchar_t)));
      has_text = true;
    }
  }
  RegCloseKey(key);
  const DWORD needed =
      static_cast<DWORD>(sizeof(SERVICE_DESCRIPTIONW) + (has_text ? (text.size() + 1) * sizeof(wchar_t) : 0));
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return false;
  }
  auto* description = reinterpret_cast<SERVICE_DESCRIPTIONW*>(buffer);
  description->lpDescription = nullptr;
  if (has_text) {
    auto* target = reinterpret_cast<wchar_t*>(buffer + sizeof(SERVICE_DESCRIPTIONW));
    wmemcpy(target, text.c_str(), text.size() + 1);
    description->lpDescription = target;
  }
  return true;
}

bool WriteRegistryDescription(const std::wstring& name, const wchar_t* text) {
  std::wstring path;
  if (!ServiceKeyPath(name, &path)) return false;
  HKEY key = nullptr;
  LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (result == ERROR_SUCCESS) {
    const DWORD bytes = static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t));
    result = RegSetValueExW(key, kDescriptionValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
    RegCloseKey(key);
  }
  if (result != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(result));
    return false;
  }
  return true;
}

// QueryServiceConfig2W, with *size in and (when too small) out.
bool QueryConfig2(SC_HANDLE service, DWORD level, BYTE* buffer, DWORD* size) {
  DWORD needed = 0;
  if (QueryServiceConfig2W(service, level, buffer, buffer == nullptr ? 0 : *size, &needed)) return true;
  if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) *size = needed;
  return false;
}

}  // namespace

// --- Reading ----------------------------------------------------------------------------------

const QUERY_SERVICE_CONFIGW* ServiceConfigBlock::Config() const {
  return config.size() >= sizeof(QUERY_SERVICE_CONFIGW) ? reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(config.data())
                                                         : nullptr;
}

const SERVICE_DESCRIPTIONW* ServiceConfigBlock::Description() const {
  return description.size() >= sizeof(SERVICE_DESCRIPTIONW)
             ? reinterpret_cast<const SERVICE_DESCRIPTIONW*>(description.data())
             : nullptr;
}

const SERVICE_FAILURE_ACTIONSW* ServiceConfigBlock::FailureActions() const {
  return failure_actions.size() >= sizeof(SERVICE_FAILURE_ACTIONSW)
             ? reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(failure_actions.data())
             : nullptr;
}

int32_t ServiceOsIdentifier() {
  static const int32_t identifier = DetectOsIdentifier();
  return identifier;
}

bool QueryServiceDescription(SC_HANDLE service, const std::wstring& name, BYTE* buffer, DWORD* size) {
  return QueryServiceDescription(service, name, buffer, size, ServiceOsIdentifier());
}

bool QueryServiceDescription(SC_HANDLE service, const std::wstring& name, BYTE* buffer, DWORD* size,
                             int32_t os_identifier) {
  if (service == nullptr || size == nullptr) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  if (os_identifier > kWindows2000) return QueryConfig2(service, SERVICE_CONFIG_DESCRIPTION, buffer, size);
  return ReadRegistryDescription(name, buffer, size);
}

bool QueryServiceFailureActions(SC_HANDLE service, BYTE* buffer, DWORD* size) {
  return QueryServiceFailureActions(service, buffer, size, ServiceOsIdentifier());
}

bool QueryServiceFailureActions(SC_HANDLE service, BYTE* buffer, DWORD* size, int32_t os_identifier) {
  if (service == nullptr || size == nullptr) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  if (os_identifier <= kWindows2000) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  return QueryConfig2(service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer, size);
}

std::unique_ptr<ServiceConfigBlock> ReadServiceConfigBlock(const std::wstring& machine, const std::wstring& name) {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ScHandle manager(OpenSCManagerW(MachineOrLocal(machine), SERVICES_ACTIVE_DATABASEW, SC_MANAGER_CONNECT));
  if (!manager) return nullptr;
  return ReadServiceConfigBlock(manager.Get(), name);
}

std::unique_ptr<ServiceConfigBlock> ReadServiceConfigBlock(SC_HANDLE manager, const std::wstring& name) {
  if (name.empty() || manager == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    ScHandle service(OpenServiceW(manager, name.c_str(), SERVICE_QUERY_CONFIG));
    if (!service) return nullptr;

    DWORD config_size = 0;
    QueryServiceConfigW(service.Get(), nullptr, 0, &config_size);
    DWORD description_size = 0;
    QueryServiceDescription(service.Get(), name, nullptr, &description_size);
    DWORD failure_size = 0;
    QueryServiceFailureActions(service.Get(), nullptr, &failure_size);
    if (config_size == 0) return nullptr;

    auto block = std::make_unique<ServiceConfigBlock>();
    block->config.assign(config_size, 0);
    DWORD needed = 0;
    if (!QueryServiceConfigW(service.Get(), reinterpret_cast<QUERY_SERVICE_CONFIGW*>(block->config.data()), config_size,
                             &needed)) {
      return nullptr;
    }
    if (description_size > 0) {
      block->description.assign(description_size, 0);
      if (!QueryServiceDescription(service.Get(), name, block->description.data(), &description_size)) {
        block->description.clear();
      }
    }
    if (failure_size > 0) {
      block->failure_actions.assign(failure_size, 0);
      if (!QueryServiceFailureActions(service.Get(), block->failure_actions.data(), &failure_size)) {
        block->failure_actions.clear();
      }
    }
    return block;
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

void CopyServiceConfig(const ServiceConfigBlock& block, ServiceRecord* record) {
  if (record == nullptr) return;
  if (const QUERY_SERVICE_CONFIGW* config = block.Config()) {
    record->service_type = config->dwServiceType;
    record->start_type = config->dwStartType;
    record->error_control = config->dwErrorControl;
    record->binary_path = StringInBlock(block.config, config->lpBinaryPathName);
    record->load_order_group = StringInBlock(block.config, config->lpLoadOrderGroup);
    record->tag_id = config->dwTagId;
    record->dependencies = MultiStringInBlock(block.config, config->lpDependencies);
    record->account = StringInBlock(block.config, config->lpServiceStartName);
    record->display_name = StringInBlock(block.config, config->lpDisplayName);
  }
  if (const SERVICE_DESCRIPTIONW* description = block.Description()) {
    record->description = StringInBlock(block.description, description->lpDescription);
  }
  if (const SERVICE_FAILURE_ACTIONSW* actions = block.FailureActions()) {
    ServiceFailureActions& target = record->failure_actions;
    target.reset_period = actions->dwResetPeriod;
    target.reboot_message = StringInBlock(block.failure_actions, actions->lpRebootMsg);
    target.command = StringInBlock(block.failure_actions, actions->lpCommand);
    target.actions.clear();
    const BYTE* begin = block.failure_actions.data();
    const BYTE* end = begin + block.failure_actions.size();
    const BYTE* list = reinterpret_cast<const BYTE*>(actions->lpsaActions);
    if (list != nullptr && list >= begin && list <= end &&
        actions->cActions <= static_cast<size_t>(end - list) / sizeof(SC_ACTION)) {
      target.actions.assign(actions->lpsaActions, actions->lpsaActions + actions->cActions);
    }
  }
}

ServiceRecord::ServiceRecord(const std::wstring& service_name) : name(service_name) {
  // One connection for the three questions.
  ScHandle manager(OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_CONNECT));
  try {
    std::unique_ptr<ServiceConfigBlock> block = manager ? ReadServiceConfigBlock(manager.Get(), name) : nullptr;
    if (block) CopyServiceConfig(*block, this);
  } catch (...) {
    // A record that could not be copied stays as far as it got.
  }
  process_id = GetServiceProcessId(manager.Get(), name);
  state = GetServiceState(manager.Get(), name);
}

// --- Writing ----------------------------------------------------------------------------------

ServiceConfigParams MakeServiceConfigParams(const ServiceRecord& record) {
  auto text = [](const std::wstring& value) -> const wchar_t* { return value.empty() ? nullptr : value.c_str(); };
  ServiceConfigParams params;
  params.service_type = record.service_type;
  params.start_type = record.start_type;
  params.error_control = record.error_control;
  params.binary_path = text(record.binary_path);
  params.load_order_group = text(record.load_order_group);
  params.dependencies = text(record.dependencies);
  params.account = text(record.account);
  params.password = text(record.password);
  params.display_name = text(record.display_name);
  params.description = text(record.description);
  const ServiceFailureActions& actions = record.failure_actions;
  params.failure_actions.dwResetPeriod = actions.reset_period;
  params.failure_actions.lpRebootMsg = const_cast<LPWSTR>(text(actions.reboot_message));
  params.failure_actions.lpCommand = const_cast<LPWSTR>(text(actions.command));
  params.failure_actions.cActions = static_cast<DWORD>(actions.actions.size());
  params.failure_actions.lpsaActions =
      actions.actions.empty() ? nullptr : const_cast<SC_ACTION*>(actions.actions.data());
  return params;
}

bool ServiceRecord::SetStartType(DWORD new_start_type) {
  if (new_start_type > SERVICE_DISABLED) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  start_type = new_start_type;
  return Apply();
}

bool ServiceRecord::Apply() const {
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The system reads the dependency list up to its empty name: a list that was set without
  // the closing NUL gets it here rather than read past its end.
  if (!dependencies.empty() && dependencies.back() != L'\0') {
    try {
      ServiceRecord closed(*this);
      closed.dependencies.push_back(L'\0');
      const ServiceConfigParams params = MakeServiceConfigParams(closed);
      return ApplyServiceConfig(std::wstring(), name, &params);
    } catch (...) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return false;
    }
  }
  const ServiceConfigParams params = MakeServiceConfigParams(*this);
  return ApplyServiceConfig(std::wstring(), name, &params);
}

bool ApplyServiceConfig(const std::wstring& machine, const std::wstring& name, const ServiceConfigParams* params) {
  if (params == nullptr || name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  ScHandle manager(OpenSCManagerW(MachineOrLocal(machine), SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS));
  if (!manager) return false;
  ScHandle service(OpenServiceW(manager.Get(), name.c_str(), SERVICE_CHANGE_CONFIG));
  if (!service) return false;
  if (!ChangeServiceConfigW(service.Get(), params->service_type, params->start_type, params->error_control,
                            params->binary_path, params->load_order_group, nullptr, params->dependencies,
                            params->account, params->password, params->display_name)) {
    return false;
  }
  SetServiceDescription(service.Get(), name, params->description);
  SetServiceFailureActions(service.Get(), &params->failure_actions);
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool SetServiceDescription(SC_HANDLE service, const std::wstring& name, const wchar_t* description) {
  return SetServiceDescription(service, name, description, ServiceOsIdentifier());
}

bool SetServiceDescription(SC_HANDLE service, const std::wstring& name, const wchar_t* description,
                           int32_t os_identifier) {
  if (service == nullptr || description == nullptr) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  if (os_identifier <= kWindows2000) return WriteRegistryDescription(name, description);
  SERVICE_DESCRIPTIONW data = {};
  data.lpDescription = const_cast<LPWSTR>(description);
  return ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &data) != FALSE;
}

bool SetServiceFailureActions(SC_HANDLE service, const SERVICE_FAILURE_ACTIONSW* actions) {
  return SetServiceFailureActions(service, actions, ServiceOsIdentifier());
}

bool SetServiceFailureActions(SC_HANDLE service, const SERVICE_FAILURE_ACTIONSW* actions, int32_t os_identifier) {
  if (service == nullptr || actions == nullptr) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  if (os_identifier <= kWindows2000) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  SERVICE_FAILURE_ACTIONSW data = *actions;
  return ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &data) != FALSE;
}

}  // namespace system
}  // namespace utils
