#include "system/process/user_launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/support/own_token.h"

namespace {

using utils::system::LaunchProcessAsUser;
using utils::system::ProcessLaunchResult;
using utils::system::UserLaunchCalls;

using txtest::NewPrimaryToken;

// What each creation call received.
struct Creation {
  bool as_user;
  HANDLE token;
  std::wstring application;
  BOOL inherit_handles;
  DWORD flags;
  bool environment;
  std::wstring directory;
};
std::vector<Creation> g_creations;
DWORD g_as_user_error = 0;

BOOL WINAPI FakeAsUser(HANDLE token, LPCWSTR application, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                       BOOL inherit_handles, DWORD flags, LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW,
                       LPPROCESS_INFORMATION info) {
  g_creations.push_back({true, token, application ? application : L"", inherit_handles, flags, environment != nullptr,
                         directory ? directory : L""});
  *info = PROCESS_INFORMATION{};
  if (g_as_user_error == 0) return TRUE;
  SetLastError(g_as_user_error);
  return FALSE;
}

BOOL WINAPI FakeWithToken(HANDLE token, DWORD, LPCWSTR application, LPWSTR, DWORD flags, LPVOID environment,
                          LPCWSTR directory, LPSTARTUPINFOW, LPPROCESS_INFORMATION info) {
  g_creations.push_back(
      {false, token, application ? application : L"", FALSE, flags, environment != nullptr, directory ? directory : L""});
  *info = PROCESS_INFORMATION{};
  info->dwProcessId = 1234;
  return TRUE;
}

class UserLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_creations.clear();
    g_as_user_error = 0;
    token_ = NewPrimaryToken();
    ASSERT_NE(token_, nullptr);
  }
  void TearDown() override {
    utils::system::SetUserLaunchCallsForTesting(nullptr);
    if (token_) CloseHandle(token_);
  }
  void Fake() {
    calls_.create_process_as_user = &FakeAsUser;
    calls_.create_process_with_token = &FakeWithToken;
    utils::system::SetUserLaunchCallsForTesting(&calls_);
  }

  HANDLE token_ = nullptr;
  UserLaunchCalls calls_;
};

// A real start: the child sees the folder it was given, its user's environment and none of the
// caller's inheritable handles.
TEST_F(UserLaunchTest, ChildGetsTheFolderTheUsersEnvironmentAndNoHandles) {
  const std::wstring folder = txtest::TempPath(L"txuserlaunch");
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring probe = folder + L"\\shell-probe.exe";
  ASSERT_TRUE(CopyFileW((txtest::ProgramFolder() + L"\\txshell_probe.exe").c_str(), probe.c_str(), TRUE));
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  HANDLE event = CreateEventW(&inheritable, TRUE, TRUE, nullptr);
  ASSERT_NE(event, nullptr);
  ASSERT_TRUE(txtest::WriteBytes(probe + L".handle", std::to_string(reinterpret_cast<uintptr_t>(event))));
  ASSERT_TRUE(SetEnvironmentVariableW(L"TX_SHELL_PROBE_MARK", L"caller"));

  // The probe tells an inheriting start with the caller's environment apart.
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  ASSERT_TRUE(CreateProcessW(probe.c_str(), nullptr, nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &startup,
                             &info));
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);

  DWORD error = 0;
  ProcessLaunchResult result = LaunchProcessAsUser(token_, probe, L"", folder, &error);
  SetEnvironmentVariableW(L"TX_SHELL_PROBE_MARK", nullptr);
  ASSERT_TRUE(result.started) << error;
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(WaitForSingleObject(result.process, 20000), WAIT_OBJECT_0);
  CloseHandle(result.process);
  CloseHandle(result.thread);
  CloseHandle(event);

  const std::string bytes = txtest::ReadBytes(probe + L".calls");
  const std::wstring record(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  EXPECT_EQ(record, folder + L"|caller|inherited\n" + folder + L"|-|clean\n");
  txtest::RemoveTree(folder);
}

TEST_F(UserLaunchTest, CreatesWithoutInheritanceAndFallsBackOnlyWithoutTheAssignPrivilege) {
  Fake();
  struct Case {
    DWORD as_user_error;
    bool started;
    DWORD error;
    size_t creations;
  };
  const Case cases[] = {
      {0, true, 0, 1},
      {ERROR_PRIVILEGE_NOT_HELD, true, 0, 2},  // an elevated administrator: through the token call
      {ERROR_ACCESS_DENIED, false, ERROR_ACCESS_DENIED, 1},
  };
  for (const Case& c : cases) {
    g_creations.clear();
    g_as_user_error = c.as_user_error;
    DWORD error = 99;
    ProcessLaunchResult result = LaunchProcessAsUser(token_, L"C:\\shell.exe", L"", L"C:\\windows", &error);
    EXPECT_EQ(result.started, c.started) << c.as_user_error;
    EXPECT_EQ(error, c.error) << c.as_user_error;
    ASSERT_EQ(g_creations.size(), c.creations) << c.as_user_error;
    for (const Creation& creation : g_creations) {
      EXPECT_EQ(creation.token, token_);
      EXPECT_EQ(creation.application, L"C:\\shell.exe");
      EXPECT_FALSE(creation.inherit_handles);
      EXPECT_TRUE(creation.flags & CREATE_UNICODE_ENVIRONMENT);
      EXPECT_TRUE(creation.environment);
      EXPECT_EQ(creation.directory, L"C:\\windows");
    }
    EXPECT_TRUE(g_creations[0].as_user);
    if (c.creations == 2) {
      EXPECT_FALSE(g_creations[1].as_user);
    }
  }
}

TEST_F(UserLaunchTest, NoTokenOrFolderStartsNothing) {
  Fake();
  for (HANDLE token : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    DWORD error = 0;
    EXPECT_FALSE(LaunchProcessAsUser(token, L"C:\\shell.exe", L"", L"C:\\windows", &error).started);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // Nor without a folder of its own: the caller's current directory is never passed on.
  DWORD error = 0;
  EXPECT_FALSE(LaunchProcessAsUser(token_, L"C:\\shell.exe", L"", L"", &error).started);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(g_creations.empty());
  // The tests run as an ordinary account.
  EXPECT_FALSE(utils::system::IsProcessLocalSystem());
}

}  // namespace
