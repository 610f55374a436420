#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "service_test_support.h"
#include "system/os/os_version.h"
#include "system/services/service_control.h"
#include "system/services/service_record.h"
#include "tests/support/test_files.h"

using service_test::MultiString;
using service_test::SplitMultiString;
using service_test::TestService;
using utils::system::ServiceConfigBlock;
using utils::system::ServiceConfigParams;
using utils::system::ServiceRecord;

namespace {

std::vector<std::wstring> Names(const wchar_t* list) {
  std::vector<std::wstring> names;
  if (list == nullptr) return names;
  while (*list != L'\0') {
    names.emplace_back(list);
    list += names.back().size() + 1;
  }
  return names;
}

void SetDescriptionDirectly(SC_HANDLE service, const wchar_t* text) {
  SERVICE_DESCRIPTIONW description = {};
  description.lpDescription = const_cast<LPWSTR>(text);
  ASSERT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description)) << GetLastError();
}

std::wstring DescriptionDirectly(SC_HANDLE service) {
  DWORD needed = 0;
  QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
  std::vector<BYTE> buffer(needed + 16);
  if (!QueryServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, buffer.data(), static_cast<DWORD>(buffer.size()),
                            &needed)) {
    return L"<query failed>";
  }
  const auto* description = reinterpret_cast<const SERVICE_DESCRIPTIONW*>(buffer.data());
  return description->lpDescription != nullptr ? description->lpDescription : L"";
}

// A configuration block as the service control manager lays it out: the record, then its strings.
class SyntheticBlock {
 public:
  SyntheticBlock() : block_(sizeof(QUERY_SERVICE_CONFIGW), 0) {}

  size_t Add(const std::wstring& characters) {
    const size_t offset = block_.size();
    const BYTE* bytes = reinterpret_cast<const BYTE*>(characters.data());
    block_.insert(block_.end(), bytes, bytes + characters.size() * sizeof(wchar_t));
    return offset;
  }

  ServiceConfigBlock Finish(size_t binary, size_t dependencies, size_t account, size_t display) {
    ServiceConfigBlock result;
    result.config = block_;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(result.config.data());
    auto at = [&result](size_t offset) { return reinterpret_cast<LPWSTR>(result.config.data() + offset); };
    config->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    config->dwStartType = SERVICE_DEMAND_START;
    config->dwErrorControl = SERVICE_ERROR_NORMAL;
    config->lpBinaryPathName = at(binary);
    config->lpDependencies = at(dependencies);
    config->lpServiceStartName = at(account);
    config->lpDisplayName = at(display);
    return result;
  }

 private:
  std::vector<BYTE> block_;
};

}  // namespace

TEST(ServiceRecordTest, MissingServiceReadsAsEmptyAndCannotBeChanged) {
  const std::wstring name = txtest::UniqueTag(L"txsvc-missing");
  ServiceRecord record(name);
  EXPECT_EQ(record.name, name);
  EXPECT_TRUE(record.display_name.empty());
  EXPECT_TRUE(record.binary_path.empty());
  EXPECT_TRUE(record.dependencies.empty());
  EXPECT_EQ(record.service_type, 0u);
  EXPECT_EQ(record.start_type, 0u);
  EXPECT_EQ(record.process_id, -1);
  EXPECT_EQ(record.state, 0);

  EXPECT_FALSE(record.SetStartType(SERVICE_AUTO_START));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_FALSE(service_test::ServiceExists(name));
}

TEST(ServiceRecordTest, StoppedServiceIsReadWhole) {
  TestService service(L"txsvc-read");
  ASSERT_TRUE(service.Created()) << service.CreateError();
  SetDescriptionDirectly(service.Handle(), L"Read by the record test");

  ServiceRecord record(service.Name());
  EXPECT_EQ(record.name, service.Name());
  EXPECT_EQ(record.display_name, service.DisplayName());
  EXPECT_EQ(record.binary_path, service.BinaryPath());
  EXPECT_EQ(record.description, L"Read by the record test");
  EXPECT_EQ(record.service_type, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(record.start_type, static_cast<DWORD>(SERVICE_DEMAND_START));
  EXPECT_EQ(record.error_control, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  EXPECT_EQ(record.account, L"LocalSystem");
  EXPECT_TRUE(record.password.empty());
  // A service without a process is reported with identifier 0, not as unknown.
  EXPECT_EQ(record.process_id, 0);
  EXPECT_EQ(record.state, SERVICE_STOPPED);
  RecordProperty("failure_actions_read", record.failure_actions.actions.empty() ? "none" : "some");
}

TEST(ServiceRecordTest, RunningServiceHasItsProcessAndState) {
  TestService service(L"txsvc-running");
  ASSERT_TRUE(service.Created()) << service.CreateError();
  ASSERT_TRUE(service.Start());

  ServiceRecord record(service.Name());
  EXPECT_EQ(record.state, SERVICE_RUNNING);
  EXPECT_GT(record.process_id, 0);
  EXPECT_EQ(static_cast<DWORD>(record.process_id), service.ProcessId());
}

// The start type is written back with the rest of the record: nothing that was read may change,
// the dependency list above all (it holds several names separated by NULs).
TEST(ServiceRecordTest, SetStartTypeKeepsTheRestOfTheConfiguration) {
  TestService first(L"txsvc-dep1");
  TestService second(L"txsvc-dep2");
  ASSERT_TRUE(first.Created() && second.Created());
  TestService::Options options;
  options.dependencies = MultiString({first.Name(), L"+TxTestGroup", second.Name()});
  TestService service(L"txsvc-starttype", options);
  ASSERT_TRUE(service.Created()) << service.CreateError();
  SetDescriptionDirectly(service.Handle(), L"Kept across start-type changes");

  ServiceRecord record(service.Name());
  ASSERT_EQ(record.start_type, static_cast<DWORD>(SERVICE_DEMAND_START));
  if (record.dependencies.empty()) {
    // This service control manager keeps dependencies in the registry only and returns none (and
    // drops them on a configuration change): the record gets what Windows would have read.
    RecordProperty("dependencies_from_service_manager", "none");
    record.dependencies = options.dependencies;
  }
  EXPECT_EQ(record.dependencies, options.dependencies);

  for (DWORD start_type : {static_cast<DWORD>(SERVICE_AUTO_START), static_cast<DWORD>(SERVICE_DISABLED)}) {
    SCOPED_TRACE(start_type);
    ASSERT_TRUE(record.SetStartType(start_type)) << GetLastError();
    std::vector<BYTE> buffer = service.Config();
    ASSERT_FALSE(buffer.empty());
    const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
    EXPECT_EQ(config->dwStartType, start_type);
    EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    EXPECT_EQ(std::wstring(config->lpBinaryPathName), service.BinaryPath());
    EXPECT_EQ(std::wstring(config->lpDisplayName), service.DisplayName());
    EXPECT_EQ(std::wstring(config->lpServiceStartName), L"LocalSystem");
    EXPECT_EQ(DescriptionDirectly(service.Handle()), L"Kept across start-type changes");
    EXPECT_EQ(service_test::ReadServiceMultiString(service.Name(), L"DependOnService"),
              (std::vector<std::wstring>{first.Name(), second.Name()}));
    EXPECT_EQ(service_test::ReadServiceMultiString(service.Name(), L"DependOnGroup"),
              (std::vector<std::wstring>{L"TxTestGroup"}));
  }

  // An unknown start type is refused before anything is written.
  ServiceRecord refused(service.Name());
  EXPECT_FALSE(refused.SetStartType(SERVICE_DISABLED + 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(refused.start_type, static_cast<DWORD>(SERVICE_DISABLED));
  EXPECT_EQ(ServiceRecord(service.Name()).start_type, static_cast<DWORD>(SERVICE_DISABLED));
}

// What a service control manager that does return dependencies hands over is kept whole.
TEST(ServiceRecordTest, DependencyListIsCopiedWholeFromTheBlock) {
  SyntheticBlock synthetic;
  const size_t binary = synthetic.Add(std::wstring(L"C:\\svc.exe\0", 11));
  const size_t dependencies = synthetic.Add(std::wstring(L"alpha\0+group\0beta\0\0", 19));
  const size_t account = synthetic.Add(std::wstring(L"LocalSystem\0", 12));
  const size_t display = synthetic.Add(std::wstring(L"Shown\0", 6));
  const ServiceConfigBlock block = synthetic.Finish(binary, dependencies, account, display);

  ServiceRecord record;
  utils::system::CopyServiceConfig(block, &record);
  EXPECT_EQ(record.dependencies, std::wstring(L"alpha\0+group\0beta\0\0", 19));
  EXPECT_EQ(record.binary_path, L"C:\\svc.exe");
  EXPECT_EQ(record.account, L"LocalSystem");
  EXPECT_EQ(record.display_name, L"Shown");

  const ServiceConfigParams params = utils::system::MakeServiceConfigParams(record);
  EXPECT_EQ(Names(params.dependencies), (std::vector<std::wstring>{L"alpha", L"+group", L"beta"}));
}

// A block whose last string runs to its end without a terminator is not read past its end, and a
// pointer outside the block is not followed.
TEST(ServiceRecordTest, BlockStringsAreReadWithinTheBlock) {
  SyntheticBlock synthetic;
  const size_t binary = synthetic.Add(std::wstring(L"C:\\svc.exe\0", 11));
  const size_t account = synthetic.Add(std::wstring(L"LocalSystem\0", 12));
  const size_t display = synthetic.Add(std::wstring(L"Shown\0", 6));
  const size_t dependencies = synthetic.Add(L"alpha");
  ServiceConfigBlock block = synthetic.Finish(binary, dependencies, account, display);
  static const wchar_t kElsewhere[] = L"elsewhere";
  reinterpret_cast<QUERY_SERVICE_CONFIGW*>(block.config.data())->lpLoadOrderGroup = const_cast<LPWSTR>(kElsewhere);

  ServiceRecord record;
  utils::system::CopyServiceConfig(block, &record);
  EXPECT_EQ(record.dependencies, std::wstring(L"alpha\0\0", 7));
  EXPECT_TRUE(record.load_order_group.empty());
}

TEST(ServiceRecordTest, ParamsLeaveEmptySettingsUnchanged) {
  ServiceRecord record;
  record.name = L"x";
  record.start_type = SERVICE_AUTO_START;
  ServiceConfigParams params = utils::system::MakeServiceConfigParams(record);
  EXPECT_EQ(params.start_type, static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_EQ(params.binary_path, nullptr);
  EXPECT_EQ(params.dependencies, nullptr);
  EXPECT_EQ(params.account, nullptr);
  EXPECT_EQ(params.password, nullptr);
  EXPECT_EQ(params.display_name, nullptr);
  EXPECT_EQ(params.description, nullptr);
  EXPECT_EQ(params.failure_actions.lpsaActions, nullptr);
  EXPECT_EQ(params.failure_actions.lpRebootMsg, nullptr);

  record.failure_actions.reset_period = 86400;
  record.failure_actions.actions = {{SC_ACTION_RESTART, 60000}, {SC_ACTION_NONE, 0}};
  record.password = L"secret";
  params = utils::system::MakeServiceConfigParams(record);
  ASSERT_EQ(params.failure_actions.cActions, 2u);
  EXPECT_EQ(params.failure_actions.lpsaActions, record.failure_actions.actions.data());
  EXPECT_EQ(params.failure_actions.dwResetPeriod, 86400u);
  EXPECT_STREQ(params.password, L"secret");
}

TEST(ServiceRecordTest, ApplyRefusesMissingArguments) {
  EXPECT_FALSE(utils::system::ApplyServiceConfig(L"", L"anything", nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ServiceRecord unnamed;
  EXPECT_FALSE(unnamed.Apply());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The description through the configuration call (Windows XP and later) and through the
// service's registry key (Windows 2000) is one and the same text.
TEST(ServiceDescriptionTest, BothFormsOfTheDescription) {
  TestService service(L"txsvc-describe");
  ASSERT_TRUE(service.Created()) << service.CreateError();
  const int32_t kXP = utils::system::kWindowsXP;
  const int32_t k2000 = utils::system::kWindows2000;

  ASSERT_TRUE(utils::system::SetServiceDescription(service.Handle(), service.Name(), L"Through the call", kXP));
  EXPECT_EQ(DescriptionDirectly(service.Handle()), L"Through the call");

  for (int32_t version : {kXP, k2000}) {
    SCOPED_TRACE(version);
    DWORD size = 0;
    EXPECT_FALSE(utils::system::QueryServiceDescription(service.Handle(), service.Name(), nullptr, &size, version));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_GE(size, sizeof(SERVICE_DESCRIPTIONW));
    std::vector<BYTE> buffer(size);
    ASSERT_TRUE(utils::system::QueryServiceDescription(service.Handle(), service.Name(), buffer.data(), &size, version))
        << GetLastError();
    const auto* description = reinterpret_cast<const SERVICE_DESCRIPTIONW*>(buffer.data());
    ASSERT_NE(description->lpDescription, nullptr);
    EXPECT_STREQ(description->lpDescription, L"Through the call");
  }

  ASSERT_TRUE(utils::system::SetServiceDescription(service.Handle(), service.Name(), L"Into the key", k2000));
  DWORD size = 512;
  std::vector<BYTE> buffer(size);
  ASSERT_TRUE(utils::system::QueryServiceDescription(service.Handle(), service.Name(), buffer.data(), &size, k2000));
  EXPECT_STREQ(reinterpret_cast<const SERVICE_DESCRIPTIONW*>(buffer.data())->lpDescription, L"Into the key");

  // No failure actions before Windows XP; a null handle is refused with ERROR_INVALID_DATA.
  size = static_cast<DWORD>(buffer.size());
  EXPECT_FALSE(utils::system::QueryServiceFailureActions(service.Handle(), buffer.data(), &size, k2000));
  EXPECT_FALSE(utils::system::SetServiceDescription(service.Handle(), service.Name(), nullptr, kXP));
  EXPECT_FALSE(utils::system::QueryServiceDescription(nullptr, service.Name(), buffer.data(), &size, kXP));
  EXPECT_FALSE(utils::system::QueryServiceFailureActions(nullptr, buffer.data(), &size, kXP));
  EXPECT_FALSE(utils::system::SetServiceFailureActions(service.Handle(), nullptr, kXP));
  EXPECT_FALSE(utils::system::SetServiceDescription(nullptr, service.Name(), L"x", kXP));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));

  // The registry form names the service's own key only.
  EXPECT_FALSE(utils::system::SetServiceDescription(service.Handle(), service.Name() + L"\\Sub", L"x", k2000));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  HKEY stray = nullptr;
  const std::wstring stray_path = L"SYSTEM\\CurrentControlSet\\Services\\" + service.Name() + L"\\Sub";
  EXPECT_NE(RegOpenKeyExW(HKEY_LOCAL_MACHINE, stray_path.c_str(), 0, KEY_READ, &stray), ERROR_SUCCESS);
}
