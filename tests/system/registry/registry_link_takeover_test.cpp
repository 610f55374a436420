// The take-over of a refusing key against a link that another thread keeps re-aiming: whatever
// the link points at while the key object works, no key ends up with another key's owner or
// access list, and a key that is itself a link is not taken over at all.
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <atomic>
#include <string>
#include <thread>

#include "system/registry/registry_key.h"
#include "system/security/privileges.h"
#include "tests/system/registry/scratch_key.h"

namespace {

using registry_test::ScratchKey;
using utils::system::RegistryKey;

// The key refuses everyone; only its owner (the test) can still read and change its security.
constexpr wchar_t kProtectedSecurity[] = L"D:P";
// Refuses the test as well, but with an access list and an owner (the Administrators group) of
// its own: every round needs a take-over, whichever key the link leads to.
constexpr wchar_t kVictimSecurity[] = L"O:BAD:P(A;;KA;;;SY)";
constexpr int kRounds = 300;

std::wstring UserKeyRoot() {
  return L"\\REGISTRY\\USER\\" + utils::system::GetProcessUserSidText();
}

bool ApplySecurity(const std::wstring& path, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) return false;
  SECURITY_INFORMATION info = DACL_SECURITY_INFORMATION;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) && owner) info |= OWNER_SECURITY_INFORMATION;
  utils::system::ScopedPrivilege restore(L"SeRestorePrivilege");
  utils::system::ScopedPrivilege take(L"SeTakeOwnershipPrivilege");
  HKEY key = nullptr;
  bool ok = RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, WRITE_DAC | WRITE_OWNER, &key) == ERROR_SUCCESS &&
            RegSetKeySecurity(key, info, descriptor) == ERROR_SUCCESS;
  if (key) RegCloseKey(key);
  LocalFree(descriptor);
  return ok;
}

// Owner and access list of a key reached without any link, as text; "<unreadable>" when the
// test cannot even read them.
std::wstring SecurityOf(const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, READ_CONTROL, &key) != ERROR_SUCCESS) return L"<unreadable>";
  BYTE buffer[2048] = {};
  DWORD size = sizeof(buffer);
  LONG result = RegGetKeySecurity(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, buffer, &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return L"<unreadable>";
  LPWSTR text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(
          buffer, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return L"<unreadable>";
  }
  std::wstring security(text);
  LocalFree(text);
  return security;
}

bool MakeKey(const std::wstring& path, const std::wstring& value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  LONG result = RegSetValueExW(key, L"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

// A link key under the test's own key, pointing at one of two keys of the test's, held open so
// that a racing thread can re-aim it; deleted again (itself, not its target) at the end.
class LinkKey {
 public:
  LinkKey(const std::wstring& path, const std::wstring& first_target) {
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_CREATE_LINK,
                        KEY_SET_VALUE | KEY_CREATE_LINK | DELETE, nullptr, &link_, &disposition) != ERROR_SUCCESS) {
      link_ = nullptr;
      return;
    }
    made_ = disposition == REG_CREATED_NEW_KEY && AimAt(first_target);
  }
  ~LinkKey() {
    if (link_) {
      NtDeleteKey(link_);
      RegCloseKey(link_);
    }
  }
  LinkKey(const LinkKey&) = delete;
  LinkKey& operator=(const LinkKey&) = delete;

  bool Made() const { return made_; }
  // target: a path below HKEY_CURRENT_USER.
  bool AimAt(const std::wstring& target) {
    const std::wstring absolute = UserKeyRoot() + L"\\" + target;
    return RegSetValueExW(link_, L"SymbolicLinkValue", 0, REG_LINK, reinterpret_cast<const BYTE*>(absolute.data()),
                          static_cast<DWORD>(absolute.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
  }

 private:
  HKEY link_ = nullptr;
  bool made_ = false;
};

// Re-aims the link between the two targets as fast as it can while it lives.
class Racer {
 public:
  Racer(LinkKey* link, std::wstring first, std::wstring second)
      : thread_([this, link, first, second] {
          bool flip = false;
          while (!stop_) {
            link->AimAt(flip ? first : second);
            flip = !flip;
          }
        }) {}
  ~Racer() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class RegistryLinkTakeOverTest : public ::testing::Test {
 protected:
  RegistryLinkTakeOverTest() : scratch_(L"reglink") {}

  // The protected key and the victim, both refusing the test, with the security each must keep.
  void MakeTargets(const std::wstring& protected_path, const std::wstring& victim_path) {
    ASSERT_TRUE(MakeKey(protected_path, L"protected"));
    ASSERT_TRUE(MakeKey(victim_path, L"victim"));
    ASSERT_TRUE(ApplySecurity(victim_path, kVictimSecurity));
    ASSERT_TRUE(ApplySecurity(protected_path, kProtectedSecurity));
    protected_security_ = SecurityOf(protected_path);
    victim_security_ = SecurityOf(victim_path);
    ASSERT_NE(protected_security_, L"<unreadable>");
    ASSERT_NE(victim_security_, L"<unreadable>");
    ASSERT_NE(protected_security_, victim_security_);
    HKEY probe = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, protected_path.c_str(), 0, KEY_READ, &probe), ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, victim_path.c_str(), 0, KEY_READ, &probe), ERROR_ACCESS_DENIED);
  }

  // Builds a key object on the path (one load) round after round while the link moves, and
  // checks both targets after each round.
  void Race(LinkKey* link, const std::wstring& key_path, const std::wstring& protected_target,
            const std::wstring& victim_target, const std::wstring& protected_path, const std::wstring& victim_path) {
    Racer racer(link, protected_target, victim_target);
    for (int round = 0; round < kRounds; ++round) {
      {
        RegistryKey key(HKEY_CURRENT_USER, key_path);
        const LONG error = key.LastError();
        ASSERT_TRUE(error == 0 || error == ERROR_ACCESS_DENIED) << "round " << round << ": " << error;
      }
      ASSERT_EQ(SecurityOf(victim_path), victim_security_) << "round " << round;
      ASSERT_EQ(SecurityOf(protected_path), protected_security_) << "round " << round;
    }
  }

  ScratchKey scratch_;
  std::wstring protected_security_;
  std::wstring victim_security_;
};

// A key that is a link is never taken over: pointing at a refusing key, the open fails as it
// would without a take-over, and both the link and its target keep their security.
TEST_F(RegistryLinkTakeOverTest, LinkToARefusingKeyIsNotTakenOver) {
  const std::wstring protected_path = scratch_.Sub(L"protected");
  const std::wstring victim_path = scratch_.Sub(L"victim");
  MakeTargets(protected_path, victim_path);
  LinkKey link(scratch_.Sub(L"link"), protected_path);
  ASSERT_TRUE(link.Made());

  RegistryKey key(HKEY_CURRENT_USER, scratch_.Sub(L"link"));
  EXPECT_EQ(key.LastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(key.Values().empty());
  EXPECT_EQ(SecurityOf(protected_path), protected_security_);

  // The same key by its own path is taken over, read and given its security back.
  RegistryKey direct(HKEY_CURRENT_USER, protected_path);
  EXPECT_EQ(direct.LastError(), 0);
  EXPECT_EQ(direct.Values().size(), 1u);
  EXPECT_EQ(SecurityOf(protected_path), protected_security_);

  // Nor through a link aimed at the other refusing key.
  ASSERT_TRUE(link.AimAt(victim_path));
  RegistryKey other(HKEY_CURRENT_USER, scratch_.Sub(L"link"));
  EXPECT_EQ(other.LastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SecurityOf(victim_path), victim_security_);

  // Aimed at a readable key, the link is followed as any open follows it.
  const std::wstring plain_path = scratch_.Sub(L"plain");
  ASSERT_TRUE(MakeKey(plain_path, L"plain"));
  ASSERT_TRUE(link.AimAt(plain_path));
  RegistryKey followed(HKEY_CURRENT_USER, scratch_.Sub(L"link"));
  EXPECT_EQ(followed.LastError(), 0);
  ASSERT_EQ(followed.Values().size(), 1u);
  EXPECT_EQ(followed.Values()[0].GetText(), L"plain");
}

// The link is the key's own name and is re-aimed between the refusing key and the victim.
TEST_F(RegistryLinkTakeOverTest, LinkReAimedDuringTheTakeOverLeavesEveryTargetItsSecurity) {
  const std::wstring protected_path = scratch_.Sub(L"protected");
  const std::wstring victim_path = scratch_.Sub(L"victim");
  MakeTargets(protected_path, victim_path);
  LinkKey link(scratch_.Sub(L"link"), protected_path);
  ASSERT_TRUE(link.Made());
  Race(&link, scratch_.Sub(L"link"), protected_path, victim_path, protected_path, victim_path);
}

// The link is a folder on the way to the key: the key reached by the first open is the one whose
// security is saved, changed and given back, wherever the link points afterwards.
TEST_F(RegistryLinkTakeOverTest, FolderLinkReAimedDuringTheTakeOverLeavesEveryTargetItsSecurity) {
  ASSERT_TRUE(scratch_.MakeSubKey(L"pdir"));
  ASSERT_TRUE(scratch_.MakeSubKey(L"vdir"));
  const std::wstring protected_path = scratch_.Sub(L"pdir\\key");
  const std::wstring victim_path = scratch_.Sub(L"vdir\\key");
  MakeTargets(protected_path, victim_path);
  LinkKey link(scratch_.Sub(L"dirlink"), scratch_.Sub(L"pdir"));
  ASSERT_TRUE(link.Made());
  Race(&link, scratch_.Sub(L"dirlink\\key"), scratch_.Sub(L"pdir"), scratch_.Sub(L"vdir"), protected_path,
       victim_path);
}

}  // namespace
