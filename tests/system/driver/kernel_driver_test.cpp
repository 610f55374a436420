#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/driver/kernel_driver.h"
#include "system/security/security_test_support.h"
#include "system/services/service_test_support.h"
#include "tests/support/test_files.h"

using service_test::TestService;
using txtest::TempPath;
using txtest::UniqueTag;
using utils::system::KernelDriver;

namespace {

constexpr wchar_t kServicesKey[] = L"SYSTEM\\CurrentControlSet\\Services\\";

bool KeyExists(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// A driver service key of the test's own, written straight into the registry (the service control
// manager does not know it), with a subkey so that the whole tree must go.
class DriverKey {
 public:
  DriverKey() : name_(UniqueTag(L"txdrv-key")), path_(kServicesKey + name_) {
    HKEY key = nullptr;
    const std::wstring parameters = path_ + L"\\Parameters";
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, parameters.c_str(), 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr,
                        &key, nullptr) == ERROR_SUCCESS) {
      const DWORD type = SERVICE_KERNEL_DRIVER;
      RegSetValueExW(key, L"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof(type));
      RegCloseKey(key);
    }
  }
  ~DriverKey() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, path_.c_str()); }
  const std::wstring& Name() const { return name_; }
  const std::wstring& Path() const { return path_; }

 private:
  std::wstring name_;
  std::wstring path_;
};

std::vector<std::wstring> g_unload_calls;
NTSTATUS g_unload_answer = 0;

NTSTATUS NTAPI FakeNtUnloadDriver(PUNICODE_STRING name) {
  g_unload_calls.emplace_back(name->Buffer, name->Length / sizeof(wchar_t));
  return g_unload_answer;
}

// A handle the driver object can take over as its "device".
HANDLE OpenStandInDevice() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

bool HandleIsOpen(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != FALSE;
}

// The pending file operations of the session manager, as the raw multi-string.
const wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kPendingValue[] = L"PendingFileRenameOperations";

std::vector<std::wstring> PendingOperations() {
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kSessionManager, kPendingValue, RRF_RT_REG_MULTI_SZ | RRF_NOEXPAND, nullptr,
                   nullptr, &bytes) != ERROR_SUCCESS) {
    return {};
  }
  std::vector<wchar_t> data(bytes / sizeof(wchar_t) + 2, L'\0');
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kSessionManager, kPendingValue, RRF_RT_REG_MULTI_SZ | RRF_NOEXPAND, nullptr,
                   data.data(), &bytes) != ERROR_SUCCESS) {
    return {};
  }
  // Pairs of source and target; an empty target (deletion) is an empty string, so no splitting
  // at the first empty name here.
  std::vector<std::wstring> entries;
  const size_t characters = bytes / sizeof(wchar_t);
  size_t position = 0;
  while (position < characters) {
    std::wstring entry(data.data() + position);
    position += entry.size() + 1;
    entries.push_back(entry);
  }
  while (!entries.empty() && entries.back().empty()) entries.pop_back();
  return entries;
}

// Takes the test's own entry (a deletion of `path`) out of the pending operations again.
void RemovePendingDeletion(const std::wstring& path) {
  std::vector<std::wstring> entries = PendingOperations();
  std::vector<std::wstring> kept;
  for (size_t i = 0; i < entries.size(); i += 2) {
    const std::wstring target = i + 1 < entries.size() ? entries[i + 1] : std::wstring();
    if (entries[i].size() >= path.size() &&
        _wcsicmp(entries[i].c_str() + entries[i].size() - path.size(), path.c_str()) == 0 && target.empty()) {
      continue;
    }
    kept.push_back(entries[i]);
    kept.push_back(target);
  }
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  if (kept.empty()) {
    RegDeleteValueW(key, kPendingValue);
  } else {
    std::wstring block;
    for (const std::wstring& entry : kept) {
      block += entry;
      block.push_back(L'\0');
    }
    block.push_back(L'\0');
    RegSetValueExW(key, kPendingValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(block.data()),
                   static_cast<DWORD>(block.size() * sizeof(wchar_t)));
  }
  RegCloseKey(key);
}

bool HasPendingDeletion(const std::wstring& path) {
  const std::vector<std::wstring> entries = PendingOperations();
  for (size_t i = 0; i < entries.size(); i += 2) {
    const bool deletion = i + 1 >= entries.size() || entries[i + 1].empty();
    if (deletion && entries[i].size() >= path.size() &&
        _wcsicmp(entries[i].c_str() + entries[i].size() - path.size(), path.c_str()) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

TEST(KernelDriverTest, ServiceManagerUnloadOfMissingServiceFails) {
  KernelDriver driver(L"C:\\nowhere\\txdrv.sys", UniqueTag(L"txdrv-none"), false);
  driver.SetLoaded(true);
  HANDLE device = OpenStandInDevice();
  ASSERT_NE(device, nullptr);
  driver.SetDeviceHandle(device);

  EXPECT_FALSE(driver.Unload());
  EXPECT_EQ(driver.LastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_TRUE(driver.IsLoaded()) << "the device is probed only after a successful unload";
  EXPECT_EQ(driver.DeviceHandle(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(HandleIsOpen(device));
}

// A driver service that was never started: the stop is refused and ignored, the deletion counts.
TEST(KernelDriverTest, ServiceManagerUnloadDeletesTheService) {
  security_test::PrivilegeStateGuard privilege(L"SeLoadDriverPrivilege");
  TestService::Options options;
  options.service_type = SERVICE_KERNEL_DRIVER;
  options.binary_path = L"C:\\windows\\system32\\drivers\\txdrv-test.sys";
  TestService service(L"txdrv-svc", options);
  ASSERT_TRUE(service.Created()) << service.CreateError();

  KernelDriver driver(L"C:\\windows\\system32\\drivers\\txdrv-test.sys", service.Name(), false);
  driver.SetLoaded(true);
  ASSERT_TRUE(driver.Unload()) << driver.LastError();
  service.Forget();
  EXPECT_FALSE(service_test::ServiceExists(service.Name()));
  EXPECT_FALSE(driver.IsLoaded()) << "the device can no longer be opened";
  EXPECT_EQ(security_test::GetPrivilegeState(L"SeLoadDriverPrivilege"), privilege.Initial());
}

// The kernel here does not unload drivers; a native unload that the kernel refuses leaves the
// service key in place.
TEST(KernelDriverTest, RefusedNativeUnloadKeepsTheServiceKey) {
  DriverKey key;
  ASSERT_TRUE(KeyExists(key.Path()));
  KernelDriver driver(L"C:\\nowhere\\txdrv.sys", key.Name(), true);
  driver.SetLoaded(true);
  EXPECT_FALSE(driver.Unload());
  EXPECT_NE(driver.LastNativeStatus(), 0);
  RecordProperty("native_unload_status", std::to_string(static_cast<unsigned long>(driver.LastNativeStatus())));
  EXPECT_TRUE(KeyExists(key.Path()));
  EXPECT_TRUE(driver.IsLoaded());
}

TEST(KernelDriverTest, NativeUnloadRemovesTheWholeServiceKey) {
  DriverKey key;
  ASSERT_TRUE(KeyExists(key.Path() + L"\\Parameters"));
  KernelDriver driver(L"C:\\nowhere\\txdrv.sys", key.Name(), true);
  driver.SetLoaded(true);
  driver.SetNtUnloadDriverCall(&FakeNtUnloadDriver);
  g_unload_calls.clear();
  g_unload_answer = 0;

  EXPECT_TRUE(driver.Unload()) << driver.LastError();
  ASSERT_EQ(g_unload_calls.size(), 1u);
  EXPECT_EQ(g_unload_calls[0], L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + key.Name());
  EXPECT_FALSE(KeyExists(key.Path()));
  EXPECT_FALSE(driver.IsLoaded());

  // A status other than success stops before the key is touched.
  DriverKey other;
  KernelDriver refused(L"C:\\nowhere\\txdrv.sys", other.Name(), true);
  refused.SetNtUnloadDriverCall(&FakeNtUnloadDriver);
  g_unload_answer = static_cast<NTSTATUS>(0xC0000034);
  EXPECT_FALSE(refused.UnloadNative(other.Name()));
  EXPECT_TRUE(KeyExists(other.Path()));
}

// Only one key below Services may ever be deleted: an empty name (Services itself) or a name with
// a separator is refused before anything is called.
TEST(KernelDriverTest, NativeUnloadRefusesNamesOutsideOneServiceKey) {
  g_unload_calls.clear();
  g_unload_answer = 0;
  for (const std::wstring& name : {std::wstring(), std::wstring(L"a\\b"), std::wstring(L"..\\Tcpip"),
                                   std::wstring(L"a/b"), std::wstring(L"a\0b", 3)}) {
    KernelDriver driver(L"C:\\nowhere\\txdrv.sys", name, true);
    driver.SetNtUnloadDriverCall(&FakeNtUnloadDriver);
    EXPECT_FALSE(driver.UnloadNative(name));
    EXPECT_EQ(driver.LastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(driver.Unload());
  }
  EXPECT_TRUE(g_unload_calls.empty());
  EXPECT_TRUE(KeyExists(L"SYSTEM\\CurrentControlSet\\Services"));
}

TEST(KernelDriverTest, DeleteDriverFileDeletesAnUnusedFile) {
  const std::wstring path = TempPath(L"txdrv-file", L".sys");
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  KernelDriver driver(path, L"txdrv", false);
  DWORD error = 0;
  EXPECT_TRUE(driver.DeleteDriverFile(&error)) << error;
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(KernelDriverTest, DeleteDriverFileOfAMissingFileSchedulesNothing) {
  const std::wstring path = TempPath(L"txdrv-gone", L".sys");
  KernelDriver driver(path, L"txdrv", false);
  DWORD error = 0;
  EXPECT_TRUE(driver.DeleteDriverFile(&error)) << error;
  EXPECT_FALSE(HasPendingDeletion(path));
  RemovePendingDeletion(path);
}

// A file still in use is deleted at the next restart.
TEST(KernelDriverTest, DeleteDriverFileSchedulesALockedFile) {
  const std::wstring path = TempPath(L"txdrv-locked", L".sys");
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  KernelDriver driver(path, L"txdrv", false);
  DWORD error = 0;
  const bool deleted = driver.DeleteDriverFile(&error);
  CloseHandle(file);
  const bool scheduled = HasPendingDeletion(path);
  RemovePendingDeletion(path);
  DeleteFileW(path.c_str());
  EXPECT_TRUE(deleted) << error;
  EXPECT_TRUE(scheduled);
  EXPECT_FALSE(HasPendingDeletion(path));
}

TEST(KernelDriverTest, DeleteDriverFileRefusesAFolder) {
  const std::wstring folder = TempPath(L"txdrv-folder", L"");
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring inner = folder + L"\\keep.txt";
  HANDLE file = CreateFileW(inner.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);

  KernelDriver driver(folder, L"txdrv", false);
  DWORD error = 0;
  EXPECT_FALSE(driver.DeleteDriverFile(&error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_NE(GetFileAttributesW(inner.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(HasPendingDeletion(folder));

  KernelDriver unnamed(L"", L"txdrv", false);
  EXPECT_FALSE(unnamed.DeleteDriverFile(&error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  DeleteFileW(inner.c_str());
  RemoveDirectoryW(folder.c_str());
}

TEST(KernelDriverTest, DestructorClosesTheDevice) {
  HANDLE device = OpenStandInDevice();
  ASSERT_NE(device, nullptr);
  {
    KernelDriver driver(L"C:\\nowhere\\txdrv.sys", L"txdrv", false);
    driver.SetDeviceHandle(device);
    EXPECT_EQ(driver.DeviceHandle(), device);
  }
  EXPECT_FALSE(HandleIsOpen(device));
}
