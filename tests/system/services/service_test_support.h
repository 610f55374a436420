#pragma once
// Services of the tests' own: created under unique names from txtestservice.exe (or as kernel
// drivers that are never started), read and controlled with the plain Win32 calls (not through
// the code under test), and stopped and deleted again when the object goes.

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/test_files.h"

namespace service_test {

// A list in the system's form: each name with its NUL, then one more NUL.
inline std::wstring MultiString(const std::vector<std::wstring>& names) {
  std::wstring list;
  for (const std::wstring& name : names) {
    list += name;
    list.push_back(L'\0');
  }
  if (!list.empty()) list.push_back(L'\0');
  return list;
}

inline std::vector<std::wstring> SplitMultiString(const wchar_t* list, size_t characters) {
  std::vector<std::wstring> names;
  size_t position = 0;
  while (position < characters && list[position] != L'\0') {
    std::wstring name(list + position);
    position += name.size() + 1;
    names.push_back(name);
  }
  return names;
}

// A REG_MULTI_SZ value of the service's key; empty when missing.
inline std::vector<std::wstring> ReadServiceMultiString(const std::wstring& service, const wchar_t* value) {
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + service;
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_MULTI_SZ, nullptr, nullptr, &bytes) !=
      ERROR_SUCCESS) {
    return {};
  }
  std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 2, L'\0');
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_MULTI_SZ, nullptr, data.data(), &bytes) !=
      ERROR_SUCCESS) {
    return {};
  }
  return SplitMultiString(data.data(), data.size());
}

class TestService {
 public:
  struct Options {
    std::wstring arguments;     // appended to txtestservice.exe --name NAME
    std::wstring dependencies;  // system form (MultiString)
    std::wstring display_name;  // default: the name with " display"
    DWORD start_type = SERVICE_DEMAND_START;
    DWORD service_type = SERVICE_WIN32_OWN_PROCESS;
    std::wstring binary_path;   // default: the test service program
  };

  TestService(const wchar_t* stem, const Options& options) : name_(txtest::UniqueTag(stem)) {
    manager_ = OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_ALL_ACCESS);
    if (manager_ == nullptr) return;
    binary_path_ = options.binary_path;
    if (binary_path_.empty()) {
      binary_path_ = L"\"" + txtest::ProgramFolder() + L"\\txtestservice.exe\" --name " + name_;
      if (!options.arguments.empty()) binary_path_ += L" " + options.arguments;
    }
    display_name_ = options.display_name.empty() ? name_ + L" display" : options.display_name;
    service_ = CreateServiceW(manager_, name_.c_str(), display_name_.c_str(), SERVICE_ALL_ACCESS, options.service_type,
                              options.start_type, SERVICE_ERROR_NORMAL, binary_path_.c_str(), nullptr, nullptr,
                              options.dependencies.empty() ? nullptr : options.dependencies.c_str(), nullptr, nullptr);
    create_error_ = service_ == nullptr ? GetLastError() : 0;
  }
  explicit TestService(const wchar_t* stem) : TestService(stem, Options()) {}

  ~TestService() { Remove(); }
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  bool Created() const { return service_ != nullptr; }
  DWORD CreateError() const { return create_error_; }
  const std::wstring& Name() const { return name_; }
  const std::wstring& BinaryPath() const { return binary_path_; }
  const std::wstring& DisplayName() const { return display_name_; }
  SC_HANDLE Handle() const { return service_; }

  DWORD State() const {
    SERVICE_STATUS status = {};
    if (service_ == nullptr || !QueryServiceStatus(service_, &status)) return 0;
    return status.dwCurrentState;
  }

  DWORD ProcessId() const {
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    if (service_ == nullptr || !QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                                     sizeof(status), &needed)) {
      return 0;
    }
    return status.dwProcessId;
  }

  bool WaitForState(DWORD state, DWORD timeout_ms) const {
    const ULONGLONG until = GetTickCount64() + timeout_ms;
    for (;;) {
      if (State() == state) return true;
      if (GetTickCount64() >= until) return false;
      Sleep(50);
    }
  }

  bool Start() {
    if (service_ == nullptr || !StartServiceW(service_, 0, nullptr)) return false;
    return WaitForState(SERVICE_RUNNING, 30000);
  }

  void StopDirectly() {
    SERVICE_STATUS status = {};
    if (service_ != nullptr) ControlService(service_, SERVICE_CONTROL_STOP, &status);
  }

  // The configuration as the service control manager gives it.
  std::vector<BYTE> Config() const {
    DWORD needed = 0;
    QueryServiceConfigW(service_, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed + 16);
    if (!QueryServiceConfigW(service_, reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                             static_cast<DWORD>(buffer.size()), &needed)) {
      buffer.clear();
    }
    return buffer;
  }

  void Remove() {
    if (service_ != nullptr) {
      const DWORD state = State();
      if (state != SERVICE_STOPPED && state != 0) {
        if (state != SERVICE_STOP_PENDING) StopDirectly();
        WaitForState(SERVICE_STOPPED, 60000);
      }
      DeleteService(service_);
      CloseServiceHandle(service_);
      service_ = nullptr;
    }
    if (manager_ != nullptr) {
      CloseServiceHandle(manager_);
      manager_ = nullptr;
    }
  }

  // After the code under test deleted the service itself.
  void Forget() {
    if (service_ != nullptr) CloseServiceHandle(service_);
    service_ = nullptr;
  }

 private:
  std::wstring name_;
  std::wstring binary_path_;
  std::wstring display_name_;
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
  DWORD create_error_ = 0;
};

// A stop and what it should come to: the test service's arguments, the bounds of the stop call's
// wait and the state the service is in when the call returns.
struct StopCase {
  const wchar_t* arguments;
  ULONGLONG at_least_ms;
  ULONGLONG below_ms;
  DWORD state;
};

// Whether the service control manager still knows the name.
inline bool ServiceExists(const std::wstring& name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, SERVICES_ACTIVE_DATABASEW, SC_MANAGER_CONNECT);
  if (manager == nullptr) return false;
  SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS);
  const bool exists = service != nullptr;
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return exists;
}

}  // namespace service_test
