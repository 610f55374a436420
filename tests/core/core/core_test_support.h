#pragma once
// Fixtures of the core tests: a scratch installation directory, a scratch Run key that the
// installation manager is pointed at, the online services pointed at a closed local port (so
// the version check fails at once), and the plain Win32 reads the tests check with.

#include <windows.h>

#include <string>

#include "core/install/install_manager.h"
#include "core/online/online_settings.h"
#include "tests/support/test_files.h"

namespace core_test {

using txtest::PathExists;
using txtest::UniqueTag;

using txtest::ScratchDirectory;

// HKCU\Software\<unique>\Run stands in for the user's Run key while the object lives.
class ScratchRunKey {
 public:
  ScratchRunKey() : parent_(L"Software\\" + UniqueTag(L"tx-core-run")), key_(parent_ + L"\\Run") {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                        &key, nullptr) == ERROR_SUCCESS) {
      RegCloseKey(key);
    }
    hooks_.run_root = HKEY_CURRENT_USER;
    hooks_.run_key = key_.c_str();
    sdk::core::SetInstallManagerHooksForTesting(&hooks_);
  }
  ~ScratchRunKey() {
    sdk::core::SetInstallManagerHooksForTesting(nullptr);
    RegDeleteTreeW(HKEY_CURRENT_USER, parent_.c_str());
  }
  ScratchRunKey(const ScratchRunKey&) = delete;
  ScratchRunKey& operator=(const ScratchRunKey&) = delete;

  bool SetValue(const std::wstring& name, const std::wstring& data) {
    return RegSetKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name.c_str(), REG_SZ, data.c_str(),
                           static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  bool HasValue(const std::wstring& name) const {
    return RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), name.c_str(), RRF_RT_ANY, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
  }
  DWORD ValueCount() const {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
      return static_cast<DWORD>(-1);
    }
    DWORD values = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr);
    RegCloseKey(key);
    return values;
  }

 private:
  std::wstring parent_;
  std::wstring key_;
  sdk::core::InstallManagerTestHooks hooks_;
};

// The version check and the statistics service answer "connection refused" at once.
class OfflineServices {
 public:
  OfflineServices() {
    sdk::core::SetDownloadServiceUrlForTesting(L"http://127.0.0.1:9");
    sdk::core::SetStatisticsServiceUrlForTesting(L"http://127.0.0.1:9");
  }
  ~OfflineServices() {
    sdk::core::SetDownloadServiceUrlForTesting(std::wstring());
    sdk::core::SetStatisticsServiceUrlForTesting(std::wstring());
  }
  OfflineServices(const OfflineServices&) = delete;
  OfflineServices& operator=(const OfflineServices&) = delete;
};

// The thread's description (its name), or "<unknown>" where the system cannot tell.
inline std::wstring ThreadName(HANDLE thread) {
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  auto get = reinterpret_cast<GetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  if (get == nullptr) return L"<unknown>";
  PWSTR text = nullptr;
  if (FAILED(get(thread, &text)) || text == nullptr) return L"<unknown>";
  std::wstring name = text;
  LocalFree(text);
  return name;
}

}  // namespace core_test
