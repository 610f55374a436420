#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "foundation/path/path_functions.h"
#include "foundation/text/wide_text.h"
#include "system/environment/system_environment.h"
#include "system/os/os_version.h"
#include "system/security/privileges.h"

namespace {

using utils::system::GetSystemEnvironment;
using utils::system::SystemEnvironment;

const wchar_t kChildVariable[] = L"TX_ENVIRONMENT_FIRST_USE_CHILD";

std::wstring Shell(int csidl) {
  wchar_t path[MAX_PATH] = {};
  return SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)) ? path : L"";
}

// Runs in a process of its own (started by the test below), so that these two calls are the
// first use: both threads are released at once and must get the one object, built once, with
// no deadlock and no recursion.
TEST(SystemEnvironmentFirstUse, TwoThreadsChild) {
  if (GetEnvironmentVariableW(kChildVariable, nullptr, 0) == 0) GTEST_SKIP() << "runs in the child process only";
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(go, nullptr);
  const SystemEnvironment* seen[2] = {nullptr, nullptr};
  auto use = [&](int slot) {
    WaitForSingleObject(go, INFINITE);
    seen[slot] = &GetSystemEnvironment();
  };
  std::thread first(use, 0);
  std::thread second(use, 1);
  Sleep(100);
  SetEvent(go);
  first.join();
  second.join();
  CloseHandle(go);
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[0], &GetSystemEnvironment());
  EXPECT_TRUE(seen[0]->Built());
  EXPECT_FALSE(seen[0]->GetSystemFolder(utils::system::kSystemWindows).empty());
}

TEST(SystemEnvironmentFirstUse, TwoThreadsAtOnceGetOneObject) {
  wchar_t exe[MAX_PATH] = {};
  ASSERT_NE(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
  std::wstring command = L"\"" + std::wstring(exe) + L"\" --gtest_filter=SystemEnvironmentFirstUse.TwoThreadsChild";
  ASSERT_TRUE(SetEnvironmentVariableW(kChildVariable, L"1"));
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child = {};
  BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child);
  SetEnvironmentVariableW(kChildVariable, nullptr);
  ASSERT_TRUE(started) << GetLastError();
  CloseHandle(child.hThread);
  // Generous: the construction probes every drive; a deadlock never ends.
  DWORD waited = WaitForSingleObject(child.hProcess, 120000);
  if (waited != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 99);
  DWORD exit_code = 0;
  GetExitCodeProcess(child.hProcess, &exit_code);
  CloseHandle(child.hProcess);
  ASSERT_EQ(waited, WAIT_OBJECT_0) << "first use from two threads did not finish";
  EXPECT_EQ(exit_code, 0u);
}

TEST(SystemEnvironment, UserAndCommonFoldersAreTheShellsFolders) {
  const SystemEnvironment& environment = GetSystemEnvironment();
  using namespace utils::system;
  struct Case {
    size_t folder;
    int csidl;
  };
  const Case user[] = {
      {kUserDesktop, CSIDL_DESKTOPDIRECTORY}, {kUserStartup, CSIDL_STARTUP},     {kUserAppData, CSIDL_APPDATA},
      {kUserLocalAppData, CSIDL_LOCAL_APPDATA}, {kUserProfileFolder, CSIDL_PROFILE}, {kUserDocuments, CSIDL_PERSONAL},
      {kUserFavorites, CSIDL_FAVORITES},      {kUserMusic, CSIDL_MYMUSIC},       {kUserPictures, CSIDL_MYPICTURES},
      {kUserVideos, CSIDL_MYVIDEO},           {kUserStartMenu, CSIDL_STARTMENU},
  };
  for (const Case& c : user) {
    EXPECT_EQ(environment.GetUserFolder(c.folder), Shell(c.csidl)) << "user folder " << c.folder;
  }
  const Case common[] = {
      {kCommonDesktop, CSIDL_COMMON_DESKTOPDIRECTORY}, {kCommonStartup, CSIDL_COMMON_STARTUP},
      {kCommonAppData, CSIDL_COMMON_APPDATA},          {kCommonPrograms, CSIDL_COMMON_PROGRAMS},
      {kCommonStartMenu, CSIDL_COMMON_STARTMENU},      {kCommonDocuments, CSIDL_COMMON_DOCUMENTS},
  };
  for (const Case& c : common) {
    EXPECT_EQ(environment.GetCommonFolder(c.folder), Shell(c.csidl)) << "common folder " << c.folder;
  }
  EXPECT_EQ(environment.GetUserFolder(kUserFolderNone), L"");
  EXPECT_EQ(environment.GetUserFolder(kUserFolderCount), L"");
  EXPECT_EQ(environment.GetUserFolder(kUserQuickLaunch),
            Shell(CSIDL_APPDATA) + L"\\Microsoft\\Internet Explorer\\Quick Launch");
  EXPECT_EQ(environment.GetUserFolder(kUserHiveFile), Shell(CSIDL_PROFILE) + L"\\NTUSER.DAT");
  EXPECT_EQ(environment.LocalAppData(), Shell(CSIDL_LOCAL_APPDATA));
  EXPECT_EQ(environment.CommonAppData(), Shell(CSIDL_COMMON_APPDATA));
}

TEST(SystemEnvironment, SystemFoldersAndHiveFiles) {
  const SystemEnvironment& environment = GetSystemEnvironment();
  using namespace utils::system;
  wchar_t system_directory[MAX_PATH] = {};
  ASSERT_NE(GetSystemDirectoryW(system_directory, MAX_PATH), 0u);
  const std::wstring config = std::wstring(system_directory) + L"\\config\\";
  EXPECT_EQ(environment.HiveFiles().system, config + L"SYSTEM");
  EXPECT_EQ(environment.HiveFiles().software, config + L"SOFTWARE");
  EXPECT_EQ(environment.HiveFiles().security, config + L"SECURITY");
  EXPECT_EQ(environment.HiveFiles().sam, config + L"SAM");
  EXPECT_EQ(environment.HiveFiles().default_user, config + L"DEFAULT");

  EXPECT_EQ(environment.TempFolder(), utils::filesystem::PathHelpers::ExpandEnvironment(L"%TEMP%"));
  EXPECT_EQ(environment.GetSystemFolder(kSystemDrive), utils::filesystem::PathHelpers::ExpandEnvironment(L"%SYSTEMDRIVE%"));
  EXPECT_EQ(environment.SystemDirectory(), Shell(CSIDL_SYSTEM));
  EXPECT_EQ(environment.GetSystemFolder(kSystemSystemX86), Shell(CSIDL_SYSTEMX86));
  EXPECT_EQ(environment.WindowsFolder(), Shell(CSIDL_WINDOWS));
  EXPECT_EQ(environment.ProgramFilesX86(), Shell(CSIDL_PROGRAM_FILESX86));
  EXPECT_EQ(environment.GetSystemFolder(kSystemProfiles), utils::system::QueryProfilesDirectory());
  EXPECT_FALSE(environment.GetSystemFolder(kSystemProfiles).empty());
  EXPECT_EQ(environment.GetSystemFolder(kSystemFolderCount), L"");
}

// A 32-bit process on 64-bit Windows gets the native program-files folder from the registry;
// CSIDL_PROGRAM_FILES would give it the 32-bit one.
TEST(SystemEnvironment, ProgramFilesIsTheNativeFolder) {
  const SystemEnvironment& environment = GetSystemEnvironment();
  if (!environment.Is64BitSystem()) {
    EXPECT_EQ(environment.ProgramFiles(), Shell(CSIDL_PROGRAM_FILES));
    return;
  }
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                          KEY_READ | KEY_WOW64_64KEY, &key),
            0);
  wchar_t native[MAX_PATH] = {};
  DWORD size = sizeof(native) - sizeof(wchar_t);
  ASSERT_EQ(RegQueryValueExW(key, L"ProgramFilesDir", nullptr, nullptr, reinterpret_cast<BYTE*>(native), &size), 0);
  RegCloseKey(key);
  EXPECT_EQ(environment.ProgramFiles(), native);
  EXPECT_NE(environment.ProgramFiles(), environment.ProgramFilesX86());
  EXPECT_NE(environment.ProgramFilesX86().find(L"(x86)"), std::wstring::npos) << environment.ProgramFilesX86();
}

TEST(SystemEnvironment, FlagsAndNamesOfTheProcess) {
  const SystemEnvironment& environment = GetSystemEnvironment();
  wchar_t user[256] = {};
  DWORD user_size = 256;
  ASSERT_TRUE(GetUserNameW(user, &user_size));
  wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD computer_size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(computer, &computer_size));

  EXPECT_TRUE(environment.Built());
  EXPECT_TRUE(environment.RunsAsUserAccount());
  EXPECT_EQ(environment.UserName(), user);
  EXPECT_EQ(environment.ComputerName(), computer);
  EXPECT_EQ(environment.IsAdministrator(), utils::system::IsUserAdmin());
  EXPECT_EQ(environment.Is64BitSystem(), utils::system::IsWow64());
  EXPECT_FALSE(environment.Is64BitProcess());
  EXPECT_EQ(environment.SafeBootMode(), 0);
  EXPECT_EQ(environment.Version().identifier, utils::system::OSVersion().identifier);
  EXPECT_FALSE(environment.Drives().volumes.empty());

  const std::wstring sid = utils::system::GetProcessUserSidText();
  bool listed = false;
  for (const utils::system::UserProfile& profile : environment.UserProfiles()) {
    listed = listed || utils::EqualsNoCase(profile.Sid(), sid);
  }
  EXPECT_TRUE(listed) << sid;
}

TEST(SystemEnvironment, FoldersOfAGivenTokensUser) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_DUPLICATE, &token));
  SystemEnvironment with_token(token);
  CloseHandle(token);
  SystemEnvironment without_token(INVALID_HANDLE_VALUE);
  for (size_t folder = 0; folder < utils::system::kUserFolderCount; ++folder) {
    EXPECT_EQ(with_token.GetUserFolder(folder), GetSystemEnvironment().GetUserFolder(folder)) << folder;
    EXPECT_EQ(without_token.GetUserFolder(folder), GetSystemEnvironment().GetUserFolder(folder)) << folder;
  }
}

TEST(SystemEnvironmentUsers, NamesOfAProcessUnderAUserAccount) {
  wchar_t user[256] = {};
  DWORD size = 256;
  ASSERT_TRUE(GetUserNameW(user, &size));
  EXPECT_TRUE(utils::system::IsRunningAsUserAccount());
  EXPECT_EQ(utils::system::GetCurrentUserName(), user);
  EXPECT_EQ(utils::system::QueryUserName(), user);
  EXPECT_EQ(utils::system::GetUserProfilePath(L"tarvex-no-such-user"), L"");
}

// Only LocalSystem can get a session user's token; any other process gets an empty handle.
TEST(SystemEnvironmentUsers, SessionProfileNeedsLocalSystem) {
  utils::system::UserProfileHandle handle = utils::system::LoadSessionUserProfile();
  EXPECT_EQ(handle.user_token, nullptr);
  EXPECT_EQ(handle.profile, nullptr);
  EXPECT_FALSE(utils::system::UnloadSessionUserProfile(handle));

  HANDLE invalid = INVALID_HANDLE_VALUE;
  utils::system::CloseHandleIfValid(invalid);
  EXPECT_EQ(invalid, nullptr);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  utils::system::CloseHandleIfValid(event);
  EXPECT_EQ(event, nullptr);
}

TEST(SystemEnvironmentUsers, PlainQueries) {
  wchar_t temp[MAX_PATH + 1] = {};
  ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
  EXPECT_EQ(utils::system::QueryTempPath(), temp);
  wchar_t system_directory[MAX_PATH] = {};
  ASSERT_NE(GetSystemDirectoryW(system_directory, MAX_PATH), 0u);
  EXPECT_EQ(utils::system::QuerySystemDirectory(), system_directory);
  EXPECT_FALSE(utils::system::QueryComputerName().empty());
  EXPECT_EQ(utils::system::GetSpecialFolder(CSIDL_WINDOWS, nullptr, true), Shell(CSIDL_WINDOWS));
  EXPECT_EQ(utils::system::GetSpecialFolder(0x7FFF, nullptr, false), L"");
}

}  // namespace
