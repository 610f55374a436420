#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "security_test_support.h"
#include "system/security/privileges.h"

using security_test::GetPrivilegeState;
using security_test::PrivilegeStateGuard;
using security_test::SetPrivilegeDirectly;
using utils::system::ScopedPrivilege;
using utils::system::SetPrivilege;

namespace {

// A privilege the token holds, switched off for the test and put back afterwards.
const wchar_t* HeldPrivilege() {
  static const wchar_t* const candidates[] = {L"SeTakeOwnershipPrivilege", L"SeBackupPrivilege",
                                              L"SeRestorePrivilege", L"SeDebugPrivilege",
                                              L"SeIncreaseQuotaPrivilege"};
  for (const wchar_t* name : candidates) {
    if (GetPrivilegeState(name) != security_test::kNotHeld) return name;
  }
  return nullptr;
}

const wchar_t* LackingPrivilege() {
  static const wchar_t* const candidates[] = {L"SeAssignPrimaryTokenPrivilege", L"SeCreateTokenPrivilege",
                                              L"SeTcbPrivilege", L"SeTrustedCredManAccessPrivilege",
                                              L"SeRelabelPrivilege", L"SeEnableDelegationPrivilege"};
  for (const wchar_t* name : candidates) {
    LUID luid;
    if (LookupPrivilegeValueW(nullptr, name, &luid) && GetPrivilegeState(name) == security_test::kNotHeld) {
      return name;
    }
  }
  return nullptr;
}

class PrivilegeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = HeldPrivilege();
    if (name_ == nullptr) GTEST_SKIP() << "the token holds none of the candidate privileges";
    guard_.reset(new PrivilegeStateGuard(name_));
    ASSERT_TRUE(SetPrivilegeDirectly(name_, false));
  }
  security_test::PrivilegeState State() const { return GetPrivilegeState(name_); }

  const wchar_t* name_ = nullptr;
  std::unique_ptr<PrivilegeStateGuard> guard_;
};

}  // namespace

TEST(SetPrivilegeTest, UnknownOrEmptyNameFailsAndChangesNothing) {
  DWORD error = 0;
  EXPECT_FALSE(SetPrivilege(L"SeNoSuchTarvexPrivilege", true, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));
  EXPECT_FALSE(SetPrivilege(L"", true, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(SetPrivilegeTest, PrivilegeTheTokenLacksIsAFailure) {
  const wchar_t* name = LackingPrivilege();
  if (name == nullptr) GTEST_SKIP() << "the token holds every candidate privilege";
  DWORD error = 0;
  EXPECT_FALSE(SetPrivilege(name, true, &error));
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
  EXPECT_EQ(GetPrivilegeState(name), security_test::kNotHeld);
  // The failed enable left nothing to undo: a disable is a plain disable and fails the same way.
  EXPECT_FALSE(SetPrivilege(name, false, &error));
}

TEST_F(PrivilegeTest, EnableThenDisableSwitchesOnAndOff) {
  DWORD error = 1;
  ASSERT_TRUE(SetPrivilege(name_, true, &error));
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(State(), security_test::kEnabled);
  ASSERT_TRUE(SetPrivilege(name_, false, &error));
  EXPECT_EQ(State(), security_test::kDisabled);
}

TEST_F(PrivilegeTest, PrivilegeTheHostHadOnStaysOn) {
  ASSERT_TRUE(SetPrivilegeDirectly(name_, true));
  ASSERT_TRUE(SetPrivilege(name_, true));
  ASSERT_TRUE(SetPrivilege(name_, false));
  EXPECT_EQ(State(), security_test::kEnabled);
  {
    ScopedPrivilege scoped(name_);
    EXPECT_TRUE(scoped.Enabled());
  }
  EXPECT_EQ(State(), security_test::kEnabled);
  // A disable with no enable outstanding is honoured.
  ASSERT_TRUE(SetPrivilege(name_, false));
  EXPECT_EQ(State(), security_test::kDisabled);
}

TEST_F(PrivilegeTest, NestedEnablesKeepItOnUntilTheOutermostDisable) {
  ASSERT_TRUE(SetPrivilege(name_, true));
  {
    ScopedPrivilege inner(name_);
    ASSERT_TRUE(inner.Enabled());
    EXPECT_EQ(State(), security_test::kEnabled);
  }
  EXPECT_EQ(State(), security_test::kEnabled) << "the outer caller still needs it";
  ASSERT_TRUE(SetPrivilege(name_, false));
  EXPECT_EQ(State(), security_test::kDisabled);
}

TEST(TokenUserTest, ProcessTokenUserIsTheUserSid) {
  PTOKEN_USER user = utils::system::GetProcessTokenUser();
  ASSERT_NE(user, nullptr);
  ASSERT_TRUE(IsValidSid(user->User.Sid));
  const std::wstring text = security_test::SidText(user->User.Sid);
  free(user);
  EXPECT_EQ(text.compare(0, 6, L"S-1-5-"), 0);
  EXPECT_EQ(utils::system::GetProcessUserSidText(), text);
}

namespace {

// Whether the token's groups hold BUILTIN\Administrators enabled and not deny-only.
bool TokenHasEnabledAdministrators(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size + 16);
  if (!GetTokenInformation(token, TokenGroups, buffer.data(), static_cast<DWORD>(buffer.size()), &size)) return false;
  auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buffer.data());
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    if (security_test::SidText(groups->Groups[i].Sid) == L"S-1-5-32-544") {
      const DWORD attributes = groups->Groups[i].Attributes;
      return (attributes & SE_GROUP_ENABLED) && !(attributes & SE_GROUP_USE_FOR_DENY_ONLY);
    }
  }
  return false;
}

}  // namespace

TEST(IsUserAdminTest, AgreesWithTheTokenGroups) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  const bool expected = TokenHasEnabledAdministrators(token);
  CloseHandle(token);
  EXPECT_EQ(utils::system::IsUserAdmin(), expected);
}

TEST(IsUserAdminTest, DenyOnlyAdministratorsIsNotAnAdministrator) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_IMPERSONATE, &token));
  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                       0, 0, 0, 0, &administrators));
  SID_AND_ATTRIBUTES disable = {administrators, 0};
  HANDLE restricted = nullptr;
  const BOOL made = CreateRestrictedToken(token, 0, 1, &disable, 0, nullptr, 0, nullptr, &restricted);
  FreeSid(administrators);
  CloseHandle(token);
  if (!made) GTEST_SKIP() << "CreateRestrictedToken failed: " << GetLastError();
  HANDLE impersonation = nullptr;
  const BOOL duplicated =
      DuplicateTokenEx(restricted, TOKEN_QUERY | TOKEN_IMPERSONATE, nullptr, SecurityImpersonation,
                       TokenImpersonation, &impersonation);
  CloseHandle(restricted);
  ASSERT_TRUE(duplicated);
  const bool filtered = !TokenHasEnabledAdministrators(impersonation);
  ASSERT_TRUE(SetThreadToken(nullptr, impersonation));
  const bool admin = utils::system::IsUserAdmin();
  RevertToSelf();
  CloseHandle(impersonation);
  if (!filtered) GTEST_SKIP() << "this system does not mark the group deny-only";
  EXPECT_FALSE(admin);
}
