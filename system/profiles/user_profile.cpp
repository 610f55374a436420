#include "system/profiles/user_profile.h"

#include <sddl.h>

#include <cstdlib>
#include <cstring>

#include "foundation/text/wide_text.h"
#include "system/registry/registry_key.h"

namespace utils {
namespace system {
namespace {

const wchar_t kProfileListPath[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
const wchar_t kShellFoldersPath[] = L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const wchar_t kUserAccountSidPrefix[] = L"S-1-5-21";

// Value names of slots 2 to 29, in slot order.
const wchar_t* const kShellFolderNames[] = {
    L"AppData",
    L"Cache",
    L"Cookies",
    L"Desktop",
    L"Favorites",
    L"Fonts",
    L"History",
    L"Local AppData",
    L"Local Settings",
    L"My Music",
    L"My Pictures",
    L"My Video",
    L"Nethood",
    L"Personal",
    L"Printhood",
    L"Programs",
    L"Recent",
    L"SendTo",
    L"Start Menu",
    L"Startup",
    L"Templates",
    L"{1B3EA5DC-B587-4786-B4EF-BD1DC332AEAE}",
    L"{374DE290-123F-4565-9164-39C4925E467B}",
    L"{4C5C32FF-BB9D-43B0-B5B4-2D72E54EAAA4}",
    L"{56784854-C6CB-462B-8169-88E350ACB882}",
    L"{7D1D3A04-DEBB-4115-95CF-2F29DA2920DA}",
    L"{A520A1A4-1780-4FF6-BD18-167343C5AF16}",
    L"{BFB9D5E0-C6A9-404C-B2B2-AE6DB6AF4968}",
};

constexpr size_t kFirstFolderSlot = UserProfile::kAppData;
static_assert(sizeof(kShellFolderNames) / sizeof(kShellFolderNames[0]) == UserProfile::kSlotCount - kFirstFolderSlot,
              "one value name per folder slot");

const std::wstring kEmptyText;

}  // namespace

UserProfile::UserProfile(const std::wstring& sid) : sid_(sid) {
  LoadShellFolders();
  LookupAccount();
}

const wchar_t* UserProfile::ShellFolderValueName(size_t slot) {
  if (slot < kFirstFolderSlot || slot >= kSlotCount) return L"";
  return kShellFolderNames[slot - kFirstFolderSlot];
}

const std::wstring& UserProfile::Get(size_t slot) const { return slot < kSlotCount ? slots_[slot] : kEmptyText; }

void UserProfile::LoadShellFolders() {
  RegistryKey key(HKEY_USERS, sid_ + kShellFoldersPath, kRegistryDefaultView);
  for (size_t slot = kFirstFolderSlot; slot < kSlotCount; ++slot) {
    slots_[slot] = key.GetValue(RegistryName(ShellFolderValueName(slot))).ToText();
  }
}

void UserProfile::LookupAccount() {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidW(sid_.c_str(), &sid)) return;
  wchar_t name[256] = {};
  wchar_t domain[256] = {};
  DWORD name_length = 256;
  DWORD domain_length = 256;
  SID_NAME_USE use = SidTypeUnknown;
  if (LookupAccountSidW(nullptr, sid, name, &name_length, domain, &domain_length, &use)) {
    slots_[kAccountName] = name;
    slots_[kDomainName] = domain;
    account_type_ = static_cast<uint32_t>(use);
  }
  LocalFree(sid);
}

UserProfileList ListUserProfiles() { return ListUserProfiles(HKEY_LOCAL_MACHINE, kProfileListPath); }

UserProfileList ListUserProfiles(HKEY root, const std::wstring& profile_list_path) {
  UserProfileList profiles;
  RegistryKey key(root, profile_list_path, kRegistryDefaultView);
  if (key.LastError() != 0) return profiles;
  for (const RegistrySubKey& subkey : key.SubKeys()) {
    std::wstring sid = JoinRegistryName(subkey.name);
    if (!StartsWithNoCase(sid, kUserAccountSidPrefix)) continue;
    try {
      profiles.emplace_back(sid);
    } catch (...) {
    }
  }
  return profiles;
}

bool GetTokenUserSid(HANDLE token, PSID* sid) {
  DWORD size = 0;
  if (GetTokenInformation(token, TokenUser, nullptr, 0, &size) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return false;
  }
  void* buffer = calloc(size, 1);
  if (!buffer) return false;
  bool ok = false;
  if (GetTokenInformation(token, TokenUser, buffer, size, &size)) {
    PSID user = static_cast<TOKEN_USER*>(buffer)->User.Sid;
    if (IsValidSid(user) && sid) {
      DWORD length = GetLengthSid(user);
      void* copy = calloc(length, 1);
      if (copy) {
        if (CopySid(length, copy, user)) {
          *sid = copy;
          ok = true;
        } else {
          free(copy);
        }
      }
    }
  }
  free(buffer);
  return ok;
}

std::wstring SidToString(PSID sid) {
  if (!sid) return L"";
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text) || !text) return L"";
  std::wstring result;
  try {
    result = text;
  } catch (...) {
  }
  LocalFree(text);
  return result;
}

}  // namespace system
}  // namespace utils
