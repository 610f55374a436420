#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "security_test_support.h"
#include "system/security/access_control.h"
#include "system/security/privileges.h"
#include "tests/support/test_files.h"

using security_test::SidText;
using txtest::TempPath;
using txtest::UniqueTag;
using namespace utils::system;

namespace {

struct AceView {
  BYTE type;
  BYTE flags;
  ACCESS_MASK mask;
  std::wstring sid;
};

std::vector<AceView> ReadAces(PACL acl) {
  std::vector<AceView> aces;
  if (acl == nullptr) return aces;
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(acl, i, &raw)) break;
    auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(raw);  // allowed and denied ACEs share the layout
    aces.push_back({ace->Header.AceType, ace->Header.AceFlags, ace->Mask, SidText(&ace->SidStart)});
  }
  return aces;
}

std::wstring ProcessUser() { return GetProcessUserSidText(); }

PSID SidFromText(const wchar_t* text) {
  PSID sid = nullptr;
  ConvertStringSidToSidW(text, &sid);
  return sid;  // LocalFree
}

}  // namespace

// --- Lists and descriptors ---------------------------------------------------------------------

// The order of allow entries inside the ACL is SetEntriesInAclW's (it puts new entries first);
// the entry list keeps the order of addition.
std::vector<std::wstring> SortedTrustees(const std::vector<AceView>& aces) {
  std::vector<std::wstring> sids;
  for (const AceView& ace : aces) sids.push_back(ace.sid);
  std::sort(sids.begin(), sids.end());
  return sids;
}

std::vector<std::wstring> StandardTrustees() {
  std::vector<std::wstring> sids{L"S-1-5-18", L"S-1-5-32-544", ProcessUser()};
  std::sort(sids.begin(), sids.end());
  return sids;
}

TEST(AclTest, FullControlAccessListHoldsSystemAdministratorsAndUser) {
  FullControlAccessList list;
  ASSERT_NE(list.Get(), nullptr);
  const std::vector<AceView> aces = ReadAces(list.Get());
  ASSERT_EQ(aces.size(), 3u);
  EXPECT_EQ(SortedTrustees(aces), StandardTrustees());
  for (const AceView& ace : aces) {
    EXPECT_EQ(ace.type, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(ace.mask, static_cast<ACCESS_MASK>(GENERIC_ALL));
    EXPECT_EQ(ace.flags, 0) << "no inheritance";
  }
  ASSERT_EQ(list.Entries().Count(), 3u);
  EXPECT_EQ(list.Entries().At(0)->SidText(), L"S-1-5-18");
  EXPECT_EQ(list.Entries().At(1)->SidText(), L"S-1-5-32-544");
  EXPECT_EQ(list.Entries().At(2)->SidText(), ProcessUser());
  EXPECT_EQ(list.Entries().At(2)->Access().Trustee.TrusteeType, TRUSTEE_IS_USER);
}

TEST(AclTest, LaterEntryForTheSameTrusteeReplacesTheEarlierOne) {
  Acl acl;
  const SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  ASSERT_TRUE(acl.Add(GENERIC_READ, SET_ACCESS, NO_INHERITANCE, TRUSTEE_IS_WELL_KNOWN_GROUP,
                      SidDescription(world, {SECURITY_WORLD_RID})));
  ASSERT_TRUE(acl.Add(GENERIC_ALL, SET_ACCESS, NO_INHERITANCE, TRUSTEE_IS_WELL_KNOWN_GROUP, SidDescription(L"S-1-1-0")));
  const std::vector<AceView> aces = ReadAces(acl.Get());
  ASSERT_EQ(aces.size(), 1u);
  EXPECT_EQ(aces[0].sid, L"S-1-1-0");
  EXPECT_EQ(aces[0].mask, static_cast<ACCESS_MASK>(GENERIC_ALL));
}

TEST(AclTest, FailedAdditionLeavesTheListAsItWas) {
  Acl acl;
  ASSERT_TRUE(acl.Add(GENERIC_READ, SET_ACCESS, NO_INHERITANCE, TRUSTEE_IS_WELL_KNOWN_GROUP, SidDescription(L"S-1-5-18")));
  PACL before = acl.Get();
  EXPECT_FALSE(acl.Add(GENERIC_ALL, SET_ACCESS, NO_INHERITANCE, TRUSTEE_IS_USER, SidDescription(L"not a sid")));
  EXPECT_FALSE(acl.Add(GENERIC_ALL, SET_ACCESS, NO_INHERITANCE, TRUSTEE_IS_USER, SidDescription(PSID(nullptr))));
  EXPECT_FALSE(acl.ApplyEntry(nullptr));
  EXPECT_EQ(acl.Get(), before);
  EXPECT_EQ(ReadAces(acl.Get()).size(), 1u);
  EXPECT_EQ(acl.Entries().Count(), 1u);
}

TEST(DescriptorTest, MakeSecurityDescriptorCarriesOwnerAndAcl) {
  PSID owner = SidFromText(L"S-1-5-32-544");
  ASSERT_NE(owner, nullptr);
  FullControlAccessList list;
  PSECURITY_DESCRIPTOR descriptor = MakeSecurityDescriptor(owner, list.Get());
  ASSERT_NE(descriptor, nullptr);
  PSID read_owner = nullptr;
  BOOL defaulted = TRUE, present = FALSE;
  PACL read_acl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor, &read_owner, &defaulted));
  EXPECT_TRUE(EqualSid(read_owner, owner));
  EXPECT_FALSE(defaulted);
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &read_acl, &defaulted));
  EXPECT_TRUE(present);
  EXPECT_EQ(read_acl, list.Get());
  free(descriptor);

  // Without an ACL no DACL is present (a present null DACL would grant everyone everything).
  descriptor = MakeSecurityDescriptor(owner, nullptr);
  ASSERT_NE(descriptor, nullptr);
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &read_acl, &defaulted));
  EXPECT_FALSE(present);
  free(descriptor);
  LocalFree(owner);
}

TEST(DescriptorTest, OpenSecurityDescriptorHasNoOwnerAndTheStandardList) {
  PSECURITY_DESCRIPTOR descriptor = CreateOpenSecurityDescriptor();
  ASSERT_NE(descriptor, nullptr);
  EXPECT_TRUE(IsValidSecurityDescriptor(descriptor));
  PSID owner = reinterpret_cast<PSID>(1);
  BOOL defaulted = TRUE, present = FALSE;
  ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
  EXPECT_EQ(owner, nullptr);
  PACL acl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted));
  EXPECT_TRUE(present);
  EXPECT_EQ(SortedTrustees(ReadAces(acl)), StandardTrustees());
  free(descriptor);  // one block: descriptor and ACL together
}

// --- Argument checks ---------------------------------------------------------------------------

TEST(SecurityArgumentsTest, EmptyNamesAndMissingDescriptorsAre87) {
  EXPECT_EQ(ResetDacl(L"", SE_FILE_OBJECT), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ResetFileObjectDacl(L""), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(TakeOwnership(L"", SE_FILE_OBJECT), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(TakeFileOwnership(L""), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(SetSecurityWithPrivileges(L"", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, nullptr),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // A write without a valid descriptor is refused, not reported as done.
  EXPECT_EQ(SetKeySecurity(HKEY_CURRENT_USER, L"Software", 0, nullptr, DACL_SECURITY_INFORMATION),
            static_cast<LONG>(ERROR_INVALID_PARAMETER));
  unsigned char garbage[64] = {};
  EXPECT_EQ(SetKeySecurity(HKEY_CURRENT_USER, L"Software", 0, garbage, DACL_SECURITY_INFORMATION),
            static_cast<LONG>(ERROR_INVALID_PARAMETER));
  PSECURITY_DESCRIPTOR valid = CreateOpenSecurityDescriptor();
  ASSERT_NE(valid, nullptr);
  EXPECT_EQ(SetKeySecurity(KeyOpener(), 0, valid, DACL_SECURITY_INFORMATION), static_cast<LONG>(ERROR_INVALID_PARAMETER));
  free(valid);
}

TEST(SecurityArgumentsTest, MissingKeyGivesNoDescriptorAndItsOpenError) {
  const std::wstring missing = L"Software\\" + UniqueTag(L"TarvexTest-missing");
  EXPECT_EQ(GetKeyOwnerAndDacl(HKEY_CURRENT_USER, missing, 0), nullptr);
  EXPECT_EQ(ResetKeyDacl(HKEY_CURRENT_USER, missing, 0), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(SetKeyOwnerToProcessUser(HKEY_CURRENT_USER, missing, 0), static_cast<LONG>(ERROR_FILE_NOT_FOUND));
}

// --- Files -------------------------------------------------------------------------------------

namespace {

// A folder of the test's own whose DACL hands one inheritable entry to its files, and a file in
// it whose own DACL grants nothing.
class LockedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = TempPath(L"tx-acl");
    ASSERT_FALSE(folder_.empty());
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    file_ = folder_ + L"\\locked.txt";
    HANDLE handle = CreateFileW(file_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    CloseHandle(handle);

    // Folder: Everyone may read, inherited by files.
    PSID everyone = SidFromText(L"S-1-1-0");
    ASSERT_NE(everyone, nullptr);
    std::vector<unsigned char> folder_acl(256);
    PACL acl = reinterpret_cast<PACL>(folder_acl.data());
    ASSERT_TRUE(InitializeAcl(acl, static_cast<DWORD>(folder_acl.size()), ACL_REVISION));
    ASSERT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE, FILE_GENERIC_READ, everyone));
    LocalFree(everyone);
    ASSERT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(folder_.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    acl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    // File: an empty, protected DACL (no access for anybody, nothing inherited).
    unsigned char empty[sizeof(ACL)];
    PACL none = reinterpret_cast<PACL>(empty);
    ASSERT_TRUE(InitializeAcl(none, sizeof(empty), ACL_REVISION));
    ASSERT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(file_.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    none, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    // Some file systems (Wine without stored descriptors) answer success and keep nothing.
    stored_ = ReadFileAces().empty();
  }
  void TearDown() override {
    // File access lists are stored but not enforced under Wine; on Windows the reset has given
    // us full control back.
    ResetFileObjectDacl(file_);
    DeleteFileW(file_.c_str());
    RemoveDirectoryW(folder_.c_str());
  }

  std::vector<AceView> ReadFileAces() {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::vector<AceView> aces;
    if (GetNamedSecurityInfoW(file_.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) == ERROR_SUCCESS) {
      aces = ReadAces(dacl);
      LocalFree(descriptor);
    }
    return aces;
  }

  std::wstring FileOwner() {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring text;
    if (GetNamedSecurityInfoW(file_.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                              nullptr, &descriptor) == ERROR_SUCCESS) {
      text = SidText(owner);
      LocalFree(descriptor);
    }
    return text;
  }

  std::wstring folder_;
  std::wstring file_;
  bool stored_ = false;
};

const char kNotStored[] = "this file system does not store file access lists; only the call results were checked";

}  // namespace

TEST_F(LockedFile, ResetGivesFullControlAndKeepsInheritedEntries) {
  security_test::PrivilegeStateGuard restore(L"SeRestorePrivilege");
  security_test::PrivilegeStateGuard take(L"SeTakeOwnershipPrivilege");
  ASSERT_EQ(ResetFileObjectDacl(file_), 0u);
  // The privileges switched on around the write are back in their former state.
  EXPECT_EQ(security_test::GetPrivilegeState(L"SeRestorePrivilege"), restore.Initial());
  EXPECT_EQ(security_test::GetPrivilegeState(L"SeTakeOwnershipPrivilege"), take.Initial());
  EXPECT_EQ(ResetFileObjectDacl(folder_ + L"\\missing.txt"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  if (!stored_) GTEST_SKIP() << kNotStored;
  const std::vector<AceView> aces = ReadFileAces();
  const std::wstring expected[] = {L"S-1-5-18", L"S-1-5-32-544", ProcessUser()};
  for (const std::wstring& sid : expected) {
    bool full = false;
    for (const AceView& ace : aces) {
      const bool all = ace.mask == GENERIC_ALL || (ace.mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS;
      if (ace.sid == sid && ace.type == ACCESS_ALLOWED_ACE_TYPE && !(ace.flags & INHERITED_ACE) && all) full = true;
    }
    EXPECT_TRUE(full) << "no full-control entry for " << std::string(sid.begin(), sid.end());
  }
  bool inherited = false;
  for (const AceView& ace : aces) {
    if (ace.sid == L"S-1-1-0" && (ace.flags & INHERITED_ACE)) inherited = true;
  }
  EXPECT_TRUE(inherited) << "the folder's inheritable entry is gone";
}

TEST_F(LockedFile, TakeOwnershipMakesTheProcessUserTheOwner) {
  PSID administrators = SidFromText(L"S-1-5-32-544");
  ASSERT_NE(administrators, nullptr);
  {
    utils::system::ScopedPrivilege restore(L"SeRestorePrivilege");
    ASSERT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(file_.c_str()), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                    administrators, nullptr, nullptr, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
  }
  LocalFree(administrators);
  const bool owner_stored = FileOwner() == L"S-1-5-32-544";
  ASSERT_EQ(TakeFileOwnership(file_), 0u);
  EXPECT_EQ(TakeFileOwnership(folder_ + L"\\missing.txt"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  if (!owner_stored) GTEST_SKIP() << kNotStored;
  EXPECT_EQ(FileOwner(), ProcessUser());
}

// --- Registry take-over ------------------------------------------------------------------------

namespace {

struct LockedKeyCase {
  const char* label;
  const wchar_t* owner;  // null: the key keeps the owner it was created with
  // Else every access is denied to everyone. Wine grants WRITE_OWNER through the access list only
  // (it weighs SeTakeOwnershipPrivilege when the owner is written, not when the key is opened),
  // so a key owned by another account grants it here.
  bool allow_security_access;
};

// Keys of the test's own under HKCU\Software\<unique>; Wine enforces registry access lists.
class KeyTakeOver : public ::testing::TestWithParam<LockedKeyCase> {
 protected:
  void SetUp() override {
    base_ = L"Software\\" + UniqueTag(L"TarvexTest-acl");
    path_ = base_ + L"\\Locked";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  void TearDown() override {
    SetKeyOwnerToProcessUser(HKEY_CURRENT_USER, path_, 0);
    ResetKeyDacl(HKEY_CURRENT_USER, path_, 0);
    RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, base_.c_str());
  }

  // Locks the key directly (not through the code under test).
  void Lock(const LockedKeyCase& c) {
    std::vector<unsigned char> buffer(256);
    PACL acl = reinterpret_cast<PACL>(buffer.data());
    ASSERT_TRUE(InitializeAcl(acl, static_cast<DWORD>(buffer.size()), ACL_REVISION));
    PSID everyone = SidFromText(L"S-1-1-0");
    if (c.allow_security_access) {
      ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, READ_CONTROL | WRITE_OWNER, everyone));
    } else {
      ASSERT_TRUE(AddAccessDeniedAce(acl, ACL_REVISION, KEY_ALL_ACCESS, everyone));
    }
    LocalFree(everyone);
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE));
    PSID owner = nullptr;
    SECURITY_INFORMATION info = DACL_SECURITY_INFORMATION;
    if (c.owner != nullptr) {
      owner = SidFromText(c.owner);
      ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, owner, FALSE));
      info |= OWNER_SECURITY_INFORMATION;
    }
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, WRITE_DAC | WRITE_OWNER, &key), ERROR_SUCCESS);
    LONG result;
    {
      utils::system::ScopedPrivilege restore(L"SeRestorePrivilege");
      result = RegSetKeySecurity(key, info, &descriptor);
    }
    RegCloseKey(key);
    if (owner != nullptr) LocalFree(owner);
    ASSERT_EQ(result, ERROR_SUCCESS);
  }

  LONG OpenForReading() {
    HKEY key = nullptr;
    LONG result = RegOpenKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, KEY_READ, &key);
    if (result == ERROR_SUCCESS) RegCloseKey(key);
    return result;
  }

  std::wstring base_;
  std::wstring path_;
};

std::wstring OwnerOf(PSECURITY_DESCRIPTOR descriptor) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (descriptor == nullptr || !GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) return std::wstring();
  return SidText(owner);
}

std::vector<AceView> DaclOf(PSECURITY_DESCRIPTOR descriptor) {
  PACL acl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  if (descriptor == nullptr || !GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted)) return {};
  return ReadAces(acl);
}

}  // namespace

TEST_P(KeyTakeOver, KeyIsOpenedAfterTakeOverAndGetsItsSecurityBack) {
  const LockedKeyCase& c = GetParam();
  Lock(c);
  ASSERT_EQ(OpenForReading(), static_cast<LONG>(ERROR_ACCESS_DENIED)) << "the fixture does not lock the key";

  PSECURITY_DESCRIPTOR saved = GetKeyOwnerAndDacl(HKEY_CURRENT_USER, path_, 0);
  ASSERT_NE(saved, nullptr);
  const std::wstring original_owner = OwnerOf(saved);
  const std::vector<AceView> original_dacl = DaclOf(saved);
  if (c.owner != nullptr) {
    EXPECT_EQ(original_owner, c.owner);
  }
  ASSERT_FALSE(original_owner.empty());
  ASSERT_EQ(original_dacl.size(), 1u);

  ASSERT_EQ(SetKeyOwnerToProcessUser(HKEY_CURRENT_USER, path_, 0), ERROR_SUCCESS);
  ASSERT_EQ(ResetKeyDacl(HKEY_CURRENT_USER, path_, 0), ERROR_SUCCESS);
  EXPECT_EQ(OpenForReading(), ERROR_SUCCESS);
  PSECURITY_DESCRIPTOR taken = GetKeyOwnerAndDacl(HKEY_CURRENT_USER, path_, 0);
  EXPECT_EQ(OwnerOf(taken), ProcessUser());
  EXPECT_EQ(DaclOf(taken).size(), 3u);
  free(taken);

  // Putting back another owner needs the restore privilege; the write enables it itself.
  EXPECT_EQ(SetKeySecurity(HKEY_CURRENT_USER, path_, 0, saved, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
            ERROR_SUCCESS);
  free(saved);
  EXPECT_EQ(OpenForReading(), static_cast<LONG>(ERROR_ACCESS_DENIED));
  PSECURITY_DESCRIPTOR restored = GetKeyOwnerAndDacl(HKEY_CURRENT_USER, path_, 0);
  if (restored != nullptr) {
    EXPECT_EQ(OwnerOf(restored), original_owner);
    const std::vector<AceView> dacl = DaclOf(restored);
    ASSERT_EQ(dacl.size(), 1u);
    EXPECT_EQ(dacl[0].type, original_dacl[0].type);
    EXPECT_EQ(dacl[0].mask, original_dacl[0].mask);
    free(restored);
  } else {
    ADD_FAILURE() << "the restored key's security cannot be read";
  }
}

INSTANTIATE_TEST_SUITE_P(LockedKeys, KeyTakeOver,
                         ::testing::Values(LockedKeyCase{"OursDenyingEveryone", nullptr, false},
                                           LockedKeyCase{"SystemOwnedDenyingReads", L"S-1-5-18", true}),
                         [](const ::testing::TestParamInfo<LockedKeyCase>& info) { return info.param.label; });
