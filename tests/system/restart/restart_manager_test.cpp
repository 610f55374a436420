#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "programs/fake_restart_manager/fake_restart_manager.h"
#include "system/restart/restart_manager.h"
#include "tests/support/test_files.h"

using txtest::ProgramFolder;
using txtest::TempPath;
using utils::system::RestartManager;
using utils::system::RmAffectedApp;

namespace {

// ERROR_FAIL_SHUTDOWN and ERROR_FAIL_RESTART, which this SDK does not define.
constexpr DWORD kFailShutdown = 351;
constexpr DWORD kFailRestart = 352;

// Wine maps an executable that is loaded as a library without applying its relocations, so the
// fake (an executable with exports) is loaded from a copy marked as a DLL without an entry point.
bool WriteLoadableCopy(const std::wstring& source, const std::wstring& target) {
  HANDLE in = CreateFileW(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  std::vector<BYTE> image(GetFileSize(in, nullptr));
  DWORD read = 0;
  const bool got = ReadFile(in, image.data(), static_cast<DWORD>(image.size()), &read, nullptr) && read == image.size();
  CloseHandle(in);
  if (!got || image.size() < sizeof(IMAGE_DOS_HEADER)) return false;
  const LONG offset = reinterpret_cast<IMAGE_DOS_HEADER*>(image.data())->e_lfanew;
  if (offset <= 0 || static_cast<size_t>(offset) + sizeof(IMAGE_NT_HEADERS32) > image.size()) return false;
  auto* headers = reinterpret_cast<IMAGE_NT_HEADERS32*>(image.data() + offset);
  headers->FileHeader.Characteristics |= IMAGE_FILE_DLL;
  headers->OptionalHeader.AddressOfEntryPoint = 0;
  HANDLE out = CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool put = WriteFile(out, image.data(), static_cast<DWORD>(image.size()), &written, nullptr) &&
                   written == image.size();
  CloseHandle(out);
  return put;
}

// The fake library under the system library's name in a folder of the test's own, held by the
// fixture as well so that its state outlives each RestartManager.
class FakeRestartManager : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = TempPath(L"tx-fake-rm");
    ASSERT_FALSE(folder_.empty());
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    path_ = folder_ + L"\\Rstrtmgr.dll";
    ASSERT_TRUE(WriteLoadableCopy(ProgramFolder() + L"\\fake_restart_manager.exe", path_));
    module_ = LoadLibraryW(path_.c_str());
    ASSERT_NE(module_, nullptr) << "cannot load the fake library: " << GetLastError();
    reset_ = reinterpret_cast<FakeRmResetFunction>(reinterpret_cast<void*>(GetProcAddress(module_, "FakeRmReset")));
    configure_ =
        reinterpret_cast<FakeRmConfigureFunction>(reinterpret_cast<void*>(GetProcAddress(module_, "FakeRmConfigure")));
    query_ = reinterpret_cast<FakeRmQueryFunction>(reinterpret_cast<void*>(GetProcAddress(module_, "FakeRmQuery")));
    ASSERT_TRUE(reset_ && configure_ && query_);
    reset_();
    setup_ = FakeRmDefaults();
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
    DeleteFileW(path_.c_str());
    RemoveDirectoryW(folder_.c_str());
  }

  void Configure() { configure_(&setup_); }
  FakeRmState State() {
    FakeRmState state = {};
    query_(&state);
    return state;
  }

  std::wstring folder_;
  std::wstring path_;
  HMODULE module_ = nullptr;
  FakeRmResetFunction reset_ = nullptr;
  FakeRmConfigureFunction configure_ = nullptr;
  FakeRmQueryFunction query_ = nullptr;
  FakeRmSetup setup_ = {};
};

// Every operation answers false with the given error and the out parameters stay as they were.
void ExpectEverythingRefused(RestartManager& manager, DWORD expected_error) {
  DWORD error = 0;
  EXPECT_FALSE(manager.HasSession());
  EXPECT_EQ(manager.SessionHandle(), RestartManager::kNoSession);
  EXPECT_FALSE(manager.StartSession(&error));
  EXPECT_FALSE(manager.RegisterFile(L"C:\\file.txt", &error));
  std::vector<RmAffectedApp> apps(1);
  bool reboot = true;
  EXPECT_FALSE(manager.GetAffectedApps(&apps, &reboot, &error));
  EXPECT_EQ(apps.size(), 1u);
  EXPECT_TRUE(reboot);
  EXPECT_FALSE(manager.Shutdown(nullptr, &error));
  EXPECT_FALSE(manager.Restart(nullptr, &error));
  EXPECT_FALSE(manager.AddFilter(L"C:\\Windows\\explorer.exe", RmNoRestart, &error));
  EXPECT_FALSE(manager.EndSession(&error));
  EXPECT_EQ(error, expected_error);
}

}  // namespace

TEST(RestartManagerTest, MissingLibraryLeavesAnInertObject) {
  const std::wstring library = TempPath(L"tx-no-rm", L"\\Rstrtmgr.dll");
  ASSERT_FALSE(library.empty());
  RestartManager manager(library);
  EXPECT_FALSE(manager.IsLibraryLoaded());
  EXPECT_FALSE(manager.HasStartSession());
  EXPECT_FALSE(manager.HasAddFilter());
  ExpectEverythingRefused(manager, ERROR_NOT_SUPPORTED);
}

// A library without the six entry points (the security tests' stand-in) is loaded but unusable.
TEST(RestartManagerTest, LibraryWithoutEntryPoints) {
  RestartManager manager(ProgramFolder() + L"\\fake_system_library.exe");
  EXPECT_TRUE(manager.IsLibraryLoaded());
  EXPECT_FALSE(manager.HasStartSession());
  EXPECT_FALSE(manager.HasAddFilter());
  ExpectEverythingRefused(manager, ERROR_NOT_SUPPORTED);
}

// The system's own library. Where it lists nobody (and writes no reboot reason) the answer is an
// empty list with no reboot needed.
TEST(RestartManagerTest, SystemLibraryListsNobodyForAnUnheldFile) {
  const std::wstring file = TempPath(L"tx-rm-unheld", L".txt");
  ASSERT_FALSE(file.empty());
  HANDLE created = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(created, INVALID_HANDLE_VALUE);
  CloseHandle(created);
  {
    RestartManager manager;
    ASSERT_TRUE(manager.IsLibraryLoaded());
    ASSERT_TRUE(manager.HasStartSession());
    ASSERT_TRUE(manager.HasSession());
    DWORD error = 0;
    EXPECT_TRUE(manager.RegisterFile(file, &error)) << error;
    std::vector<RmAffectedApp> apps;
    bool reboot = true;
    EXPECT_TRUE(manager.GetAffectedApps(&apps, &reboot, &error)) << error;
    EXPECT_TRUE(apps.empty());
    EXPECT_FALSE(reboot);
    EXPECT_TRUE(manager.EndSession(&error)) << error;
    EXPECT_FALSE(manager.HasSession());
  }
  DeleteFileW(file.c_str());
}

TEST_F(FakeRestartManager, SessionStartsWithTheObjectAndEndsWithIt) {
  {
    RestartManager manager(path_);
    ASSERT_TRUE(manager.IsLibraryLoaded());
    EXPECT_TRUE(manager.HasSession());
    EXPECT_EQ(manager.SessionHandle(), kFakeRmDefaultSession);
    FakeRmState state = State();
    EXPECT_EQ(state.start_calls, 1u);
    EXPECT_EQ(state.start_flags, 0u);
    EXPECT_EQ(state.key_was_zeroed, 1u);

    // A second start keeps the open session instead of leaving it behind.
    EXPECT_TRUE(manager.StartSession());
    EXPECT_EQ(State().start_calls, 1u);
  }
  FakeRmState state = State();
  EXPECT_EQ(state.end_calls, 1u);
  EXPECT_EQ(state.last_handle, kFakeRmDefaultSession);
  EXPECT_EQ(state.session_open, 0u);
}

TEST_F(FakeRestartManager, FailedSessionStartRefusesTheRest) {
  setup_.start_result = ERROR_ACCESS_DENIED;
  Configure();
  {
    RestartManager manager(path_);
    EXPECT_TRUE(manager.HasStartSession());
    EXPECT_FALSE(manager.HasSession());
    DWORD error = 0;
    EXPECT_FALSE(manager.StartSession(&error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(manager.RegisterFile(L"C:\\file.txt", &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
    std::vector<RmAffectedApp> apps;
    bool reboot = false;
    EXPECT_FALSE(manager.GetAffectedApps(&apps, &reboot, &error));
    EXPECT_FALSE(manager.Shutdown(nullptr, &error));
    EXPECT_FALSE(manager.Restart(nullptr, &error));
  }
  FakeRmState state = State();
  EXPECT_EQ(state.register_calls + state.get_list_calls + state.shutdown_calls + state.restart_calls, 0u);
  EXPECT_EQ(state.end_calls, 0u);
}

TEST_F(FakeRestartManager, ResourcesArePassedWithNullArraysForEmptyLists) {
  RestartManager manager(path_);
  DWORD error = 0;
  ASSERT_TRUE(manager.RegisterFile(L"C:\\tarvex\\shellext.dll", &error)) << error;
  FakeRmState state = State();
  EXPECT_EQ(state.registered_files, 1u);
  EXPECT_STREQ(state.first_file, L"C:\\tarvex\\shellext.dll");
  EXPECT_EQ(state.registered_processes, 0u);
  EXPECT_EQ(state.registered_services, 0u);
  EXPECT_EQ(state.file_array_null, 0u);
  EXPECT_EQ(state.process_array_null, 1u);
  EXPECT_EQ(state.service_array_null, 1u);

  ASSERT_TRUE(manager.RegisterResources({}, {1234, 5678}, {L"txrtservice"}, &error));
  state = State();
  EXPECT_EQ(state.registered_files, 0u);
  EXPECT_EQ(state.file_array_null, 1u);
  EXPECT_EQ(state.registered_processes, 2u);
  EXPECT_EQ(state.first_process_id, 1234u);
  EXPECT_EQ(state.first_process_time.dwLowDateTime | state.first_process_time.dwHighDateTime, 0u);
  EXPECT_EQ(state.registered_services, 1u);
  EXPECT_STREQ(state.first_service, L"txrtservice");

  // An empty name is refused before the Restart Manager is asked.
  const DWORD calls = State().register_calls;
  EXPECT_FALSE(manager.RegisterFile(L"", &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(manager.RegisterResources({L"C:\\a.txt", L""}, {}, {}, &error));
  EXPECT_FALSE(manager.RegisterResources({}, {}, {L""}, &error));
  EXPECT_EQ(State().register_calls, calls);
}

TEST_F(FakeRestartManager, HoldersAreListedInOrderWithTheirDetails) {
  setup_.holders = 3;
  setup_.service_holder = 1;
  Configure();
  RestartManager manager(path_);
  ASSERT_TRUE(manager.RegisterFile(L"C:\\held.dll"));
  RmAffectedApp earlier;
  earlier.app_name = L"already listed";
  std::vector<RmAffectedApp> apps{earlier};
  bool reboot = true;
  ASSERT_TRUE(manager.GetAffectedApps(&apps, &reboot));
  EXPECT_FALSE(reboot);
  EXPECT_EQ(State().get_list_calls, 1u);
  EXPECT_EQ(State().get_list_capacity[0], 10u);
  ASSERT_EQ(apps.size(), 4u);
  EXPECT_EQ(apps[0].app_name, L"already listed");
  EXPECT_EQ(apps[1].process_id, 4000u);
  EXPECT_EQ(apps[1].app_name, L"Holder 0");
  EXPECT_TRUE(apps[1].service_short_name.empty());
  EXPECT_EQ(apps[1].app_type, RmMainWindow);
  EXPECT_EQ(apps[1].session_id, 1u);
  EXPECT_TRUE(apps[1].restartable);
  // The service that holds the file comes with its short name.
  EXPECT_EQ(apps[2].process_id, 4001u);
  EXPECT_EQ(apps[2].app_name, L"Service holder 1");
  EXPECT_EQ(apps[2].service_short_name, L"txsvc1");
  EXPECT_EQ(apps[2].app_type, RmService);
  EXPECT_EQ(apps[2].session_id, 0u);
  EXPECT_FALSE(apps[2].restartable);
  EXPECT_EQ(apps[3].app_name, L"Holder 2");
}

TEST_F(FakeRestartManager, ElevenHoldersTakeExactlyTwoCalls) {
  setup_.holders = 11;
  Configure();
  RestartManager manager(path_);
  std::vector<RmAffectedApp> apps;
  bool reboot = true;
  ASSERT_TRUE(manager.GetAffectedApps(&apps, &reboot));
  FakeRmState state = State();
  EXPECT_EQ(state.get_list_calls, 2u);
  EXPECT_EQ(state.get_list_capacity[0], 10u);
  EXPECT_EQ(state.get_list_capacity[1], 11u);
  ASSERT_EQ(apps.size(), 11u);
  for (size_t i = 0; i < apps.size(); ++i) EXPECT_EQ(apps[i].process_id, 4000u + i);
  EXPECT_EQ(apps[10].app_name, L"Holder 10");
}

// The holders changed between the two calls: a failure, and nothing is handed out.
TEST_F(FakeRestartManager, ListThatGrowsBetweenTheCallsFails) {
  setup_.holders = 11;
  setup_.holders_added = 1;
  Configure();
  RestartManager manager(path_);
  std::vector<RmAffectedApp> apps;
  bool reboot = true;
  DWORD error = 0;
  EXPECT_FALSE(manager.GetAffectedApps(&apps, &reboot, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(State().get_list_calls, 2u);
  EXPECT_TRUE(apps.empty());
  EXPECT_TRUE(reboot);
}

TEST_F(FakeRestartManager, RebootReasons) {
  const struct {
    DWORD reasons;
    DWORD leave_unwritten;
    bool expected;
  } cases[] = {
      {RmRebootReasonNone, 0, false},
      {RmRebootReasonSessionMismatch, 0, true},
      {RmRebootReasonCriticalService | RmRebootReasonPermissionDenied, 0, true},
      // A Restart Manager that writes no reasons at all means none.
      {RmRebootReasonCriticalProcess, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reasons);
    setup_.reboot_reasons = c.reasons;
    setup_.leave_reasons = c.leave_unwritten;
    Configure();
    RestartManager manager(path_);
    std::vector<RmAffectedApp> apps;
    bool reboot = !c.expected;
    ASSERT_TRUE(manager.GetAffectedApps(&apps, &reboot));
    EXPECT_EQ(reboot, c.expected);
  }
}

// A count above the room that was offered is not believed.
TEST_F(FakeRestartManager, CountBeyondTheArrayIsNotRead) {
  setup_.holders = 10;
  setup_.overstate_count = 1;
  Configure();
  RestartManager manager(path_);
  std::vector<RmAffectedApp> apps;
  bool reboot = false;
  ASSERT_TRUE(manager.GetAffectedApps(&apps, &reboot));
  EXPECT_EQ(apps.size(), 10u);
}

TEST_F(FakeRestartManager, ShutdownForcesAndRestartAsks) {
  RestartManager manager(path_);
  DWORD error = 1;
  EXPECT_TRUE(manager.Shutdown(nullptr, &error));
  EXPECT_EQ(error, 0u);
  FakeRmState state = State();
  EXPECT_EQ(state.shutdown_flags, static_cast<DWORD>(RmForceShutdown));
  EXPECT_EQ(state.shutdown_callback_null, 1u);
  EXPECT_TRUE(manager.Restart(nullptr, &error));
  EXPECT_EQ(State().restart_flags, 0u);

  setup_.shutdown_result = kFailShutdown;
  setup_.restart_result = kFailRestart;
  Configure();
  EXPECT_FALSE(manager.Shutdown(nullptr, &error));
  EXPECT_EQ(error, static_cast<DWORD>(kFailShutdown));
  EXPECT_FALSE(manager.Restart(nullptr, &error));
  EXPECT_EQ(error, static_cast<DWORD>(kFailRestart));

  // After the session ended nothing more reaches the Restart Manager.
  ASSERT_TRUE(manager.EndSession());
  const DWORD calls = State().shutdown_calls;
  EXPECT_FALSE(manager.Shutdown(nullptr, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(State().shutdown_calls, calls);
}

// A filter names an image only, no single process and no service; it is refused without a name
// or a session, and a refusal of the Restart Manager is handed on.
TEST_F(FakeRestartManager, FilterNamesTheImageOnly) {
  RestartManager manager(path_);
  ASSERT_TRUE(manager.HasAddFilter());
  DWORD error = 1;
  EXPECT_TRUE(manager.AddFilter(L"C:\\Windows\\explorer.exe", RmNoRestart, &error));
  EXPECT_EQ(error, 0u);
  FakeRmState state = State();
  EXPECT_EQ(state.filter_calls, 1u);
  EXPECT_STREQ(state.filter_modules[0], L"C:\\Windows\\explorer.exe");
  EXPECT_EQ(state.filter_actions[0], static_cast<DWORD>(RmNoRestart));
  EXPECT_EQ(state.filter_process_or_service, 0u);
  EXPECT_EQ(state.last_handle, kFakeRmDefaultSession);

  setup_.filter_result = ERROR_ACCESS_DENIED;
  Configure();
  EXPECT_FALSE(manager.AddFilter(L"C:\\Windows\\explorer.exe", RmNoRestart, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));

  EXPECT_FALSE(manager.AddFilter(L"", RmNoRestart, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(manager.EndSession());
  EXPECT_FALSE(manager.AddFilter(L"C:\\Windows\\explorer.exe", RmNoRestart, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(State().filter_calls, 2u);
}
