#include "system/driver/kernel_driver.h"

#include "foundation/files/file_functions.h"
#include "foundation/files/tree_delete.h"
#include "system/registry/registry_key.h"
#include "system/security/privileges.h"

extern "C" NTSTATUS NTAPI NtUnloadDriver(PUNICODE_STRING driver_service_name);

namespace utils {
namespace system {

namespace {

constexpr wchar_t kLoadDriverPrivilege[] = L"SeLoadDriverPrivilege";
constexpr wchar_t kNativeServicesPath[] = L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";
constexpr wchar_t kServicesKey[] = L"SYSTEM\\CurrentControlSet\\Services";
constexpr NTSTATUS kStatusSuccess = 0;

// A service name names one key below Services: no separator may lead the deletion elsewhere, and
// an empty one would name Services itself.
bool IsServiceKeyName(const std::wstring& name) {
  return !name.empty() && name.find_first_of(L"\\/") == std::wstring::npos && name.find(L'\0') == std::wstring::npos;
}

}  // namespace

KernelDriver::KernelDriver(const std::wstring& driver_file_path, const std::wstring& service_name, bool native_unload)
    : driver_file_path_(driver_file_path), service_name_(service_name), native_unload_(native_unload) {}

KernelDriver::~KernelDriver() { CloseDevice(); }

void KernelDriver::CloseDevice() {
  if (device_ != INVALID_HANDLE_VALUE && device_ != nullptr) CloseHandle(device_);
  device_ = INVALID_HANDLE_VALUE;
}

void KernelDriver::SetDeviceHandle(HANDLE device) {
  if (device != device_) CloseDevice();
  device_ = device == nullptr ? INVALID_HANDLE_VALUE : device;
}

void KernelDriver::SetNtUnloadDriverCall(NtUnloadDriverCall call) { unload_driver_ = call; }

bool KernelDriver::Unload() {
  ScopedPrivilege load_driver(kLoadDriverPrivilege);
  CloseDevice();
  const bool unloaded = native_unload_ ? UnloadNative(service_name_) : RemoveService();
  if (unloaded && IsServiceKeyName(service_name_)) {
    const std::wstring device = L"\\\\.\\" + service_name_;
    HANDLE probe = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
      loaded_ = false;
    } else {
      CloseHandle(probe);
    }
  }
  return unloaded;
}

bool KernelDriver::UnloadNative(const std::wstring& service_name) {
  if (!IsServiceKeyName(service_name)) {
    last_error_ = ERROR_INVALID_PARAMETER;
    return false;
  }
  try {
    std::wstring path = std::wstring(kNativeServicesPath) + service_name;
    UNICODE_STRING native_name = {};
    native_name.Buffer = &path[0];
    native_name.Length = static_cast<USHORT>(path.size() * sizeof(wchar_t));
    native_name.MaximumLength = native_name.Length;
    NtUnloadDriverCall unload = unload_driver_ != nullptr ? unload_driver_ : &NtUnloadDriver;
    last_native_status_ = unload(&native_name);
    if (last_native_status_ != kStatusSuccess) return false;

    RegistryKey services(HKEY_LOCAL_MACHINE, kServicesKey, KEY_WOW64_64KEY);
    if (services.LastError() != 0) {
      last_error_ = static_cast<DWORD>(services.LastError());
      return false;
    }
    if (!services.DeleteSubKey(RegistryName(service_name), true)) {
      last_error_ = static_cast<DWORD>(services.LastError());
      return false;
    }
    return true;
  } catch (...) {
    last_error_ = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
}

bool KernelDriver::RemoveService() {
  if (service_name_.empty()) {
    last_error_ = ERROR_INVALID_PARAMETER;
    return false;
  }
  SC_HANDLE manager = OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) {
    last_error_ = GetLastError();
    return false;
  }
  SC_HANDLE service = OpenServiceW(manager, service_name_.c_str(), SERVICE_ALL_ACCESS);
  if (service == nullptr) {
    last_error_ = GetLastError();
    CloseServiceHandle(manager);
    return false;
  }
  SERVICE_STATUS status = {};
  ControlService(service, SERVICE_CONTROL_STOP, &status);
  const bool deleted = DeleteService(service) != FALSE;
  if (!deleted) last_error_ = GetLastError();
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return deleted;
}

bool KernelDriver::DeleteDriverFile(DWORD* error) {
  auto fail = [error](DWORD code) {
    if (error != nullptr) *error = code;
    return false;
  };
  if (driver_file_path_.empty()) return fail(ERROR_INVALID_PARAMETER);
  // The path names one file; deleting a folder there would take a whole tree with it.
  if (filesystem::DirectoryExists(driver_file_path_)) return fail(ERROR_INVALID_PARAMETER);
  DWORD code = 0;
  if (filesystem::DeletePath(driver_file_path_, false, nullptr, nullptr, &code)) return true;
  // A file that is already gone needs nothing; a deletion queued for its path would take a
  // driver file put there later.
  if (GetFileAttributesW(driver_file_path_.c_str()) == INVALID_FILE_ATTRIBUTES) {
    DWORD missing = GetLastError();
    if (missing == ERROR_FILE_NOT_FOUND || missing == ERROR_PATH_NOT_FOUND) return true;
  }
  code = 0;
  if (filesystem::DeleteOnReboot(driver_file_path_, &code)) return true;
  return fail(code);
}

}  // namespace system
}  // namespace utils
