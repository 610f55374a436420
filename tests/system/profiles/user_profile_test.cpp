#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "foundation/text/wide_text.h"
#include "system/profiles/user_profile.h"
#include "system/security/privileges.h"
#include "tests/system/registry/scratch_key.h"

namespace {

using utils::system::UserProfile;
using utils::system::UserProfileList;

std::wstring ProcessUserName() {
  wchar_t name[256] = {};
  DWORD size = 256;
  return GetUserNameW(name, &size) ? name : L"";
}

std::wstring ShellFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  return SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path)) ? path : L"";
}

const UserProfile* FindBySid(const UserProfileList& profiles, const std::wstring& sid) {
  for (const UserProfile& profile : profiles) {
    if (utils::EqualsNoCase(profile.Sid(), sid)) return &profile;
  }
  return nullptr;
}

// The machine's own list: the process's user (logged on, so its hive is loaded) is in it with
// its names and its shell folders.
TEST(UserProfiles, ProcessUserIsListedWithNamesAndFolders) {
  const std::wstring sid = utils::system::GetProcessUserSidText();
  ASSERT_FALSE(sid.empty());
  UserProfileList profiles = utils::system::ListUserProfiles();
  for (const UserProfile& profile : profiles) {
    EXPECT_TRUE(utils::StartsWithNoCase(profile.Sid(), L"S-1-5-21")) << profile.Sid();
  }
  const UserProfile* own = FindBySid(profiles, sid);
  ASSERT_NE(own, nullptr) << sid;
  EXPECT_TRUE(utils::EqualsNoCase(own->AccountName(), ProcessUserName())) << own->AccountName();
  EXPECT_EQ(own->AccountType(), static_cast<uint32_t>(SidTypeUser));
  EXPECT_TRUE(utils::EqualsNoCase(own->AppData(), ShellFolder(CSIDL_APPDATA))) << own->AppData();
  EXPECT_TRUE(utils::EqualsNoCase(own->LocalAppData(), ShellFolder(CSIDL_LOCAL_APPDATA)));
  EXPECT_TRUE(utils::EqualsNoCase(own->Get(UserProfile::kPersonal), ShellFolder(CSIDL_PERSONAL)));
  EXPECT_FALSE(own->Get(UserProfile::kDownloads).empty());
}

// Values missing from the user's shell folders leave their slots empty. Wine's list has no
// Libraries entry and names the video folder "My Videos" rather than "My Video".
TEST(UserProfiles, FolderMissingFromTheShellFoldersStaysEmpty) {
  const std::wstring sid = utils::system::GetProcessUserSidText();
  std::wstring shell_folders =
      sid + L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  UserProfile profile(sid);
  for (size_t slot : {static_cast<size_t>(UserProfile::kMyVideo), static_cast<size_t>(UserProfile::kLibraries)}) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, shell_folders.c_str(), 0, KEY_READ, &key), 0);
    LONG present = RegQueryValueExW(key, UserProfile::ShellFolderValueName(slot), nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (present == ERROR_FILE_NOT_FOUND) {
      EXPECT_TRUE(profile.Get(slot).empty()) << slot;
    } else {
      EXPECT_FALSE(profile.Get(slot).empty()) << slot;
    }
  }
  EXPECT_TRUE(profile.Get(UserProfile::kSlotCount).empty());
}

// A profile of an account that does not exist (deleted, or never logged on here): the SID only.
TEST(UserProfiles, UnknownAccountKeepsTypeUnknownAndEmptySlots) {
  UserProfile profile(L"S-1-5-21-1111111111-2222222222-3333333333-4444");
  EXPECT_EQ(profile.Sid(), L"S-1-5-21-1111111111-2222222222-3333333333-4444");
  EXPECT_EQ(profile.AccountType(), static_cast<uint32_t>(SidTypeUnknown));
  for (size_t slot = 0; slot < UserProfile::kSlotCount; ++slot) {
    EXPECT_TRUE(profile.Get(slot).empty()) << slot;
  }
  UserProfile not_a_sid(L"not a sid");
  EXPECT_EQ(not_a_sid.AccountType(), static_cast<uint32_t>(SidTypeUnknown));
  EXPECT_TRUE(not_a_sid.AccountName().empty());
}

// Only user-account SIDs qualify, in any case; the system accounts are skipped.
TEST(UserProfiles, ListTakesUserAccountSidsOnly) {
  registry_test::ScratchKey scratch(L"profiles");
  const std::wstring own = utils::system::GetProcessUserSidText();
  std::wstring lower = own;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::towlower);
  for (const std::wstring& sid : {std::wstring(L"S-1-5-18"), std::wstring(L"S-1-5-19"), lower,
                                  std::wstring(L"S-1-5-21-9-9-9-1001")}) {
    ASSERT_TRUE(scratch.MakeSubKey(sid));
  }
  UserProfileList profiles = utils::system::ListUserProfiles(HKEY_CURRENT_USER, scratch.Path());
  ASSERT_EQ(profiles.size(), 2u);
  const UserProfile* mine = FindBySid(profiles, own);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->Sid(), lower);
  EXPECT_FALSE(mine->AccountName().empty());
  EXPECT_NE(FindBySid(profiles, L"S-1-5-21-9-9-9-1001"), nullptr);

  EXPECT_TRUE(utils::system::ListUserProfiles(HKEY_CURRENT_USER, scratch.Sub(L"missing")).empty());
}

TEST(TokenUserSid, CopyOfTheTokensUserSid) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  PSID sid = nullptr;
  ASSERT_TRUE(utils::system::GetTokenUserSid(token, &sid));
  ASSERT_NE(sid, nullptr);
  EXPECT_EQ(utils::system::SidToString(sid), utils::system::GetProcessUserSidText());
  free(sid);

  EXPECT_FALSE(utils::system::GetTokenUserSid(token, nullptr));
  CloseHandle(token);
  sid = nullptr;
  EXPECT_FALSE(utils::system::GetTokenUserSid(nullptr, &sid));
  EXPECT_EQ(sid, nullptr);
  EXPECT_EQ(utils::system::SidToString(nullptr), L"");
}

}  // namespace
