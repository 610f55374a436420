#pragma once
// Records of the local and domain user accounts (SID beginning with S-1-5-21) that have a
// profile on the machine: SID, account name and domain, and the shell folders that the user's own
// hive lists. The folders are there only while the user's hive is loaded. Nothing here logs,
// throws or reports errors: what cannot be read stays empty.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace utils {
namespace system {

class UserProfile {
 public:
  enum Slot : size_t {
    kAccountName = 0,
    kDomainName = 1,
    kAppData = 2,  // roaming application data
    kCache = 3,
    kCookies = 4,
    kDesktop = 5,
    kFavorites = 6,
    kFonts = 7,
    kHistory = 8,
    kLocalAppData = 9,
    kLocalSettings = 10,
    kMyMusic = 11,
    kMyPictures = 12,
    kMyVideo = 13,
    kNethood = 14,
    kPersonal = 15,
    kPrinthood = 16,
    kPrograms = 17,
    kRecent = 18,
    kSendTo = 19,
    kStartMenu = 20,
    kStartup = 21,
    kTemplates = 22,
    kLibraries = 23,
    kDownloads = 24,
    kSavedGames = 25,
    kContacts = 26,
    kSavedSearches = 27,
    kLocalLowAppData = 28,
    kLinks = 29,
    kSlotCount = 30,
  };

  // Stores the SID, then reads the shell folders and looks the account up.
  explicit UserProfile(const std::wstring& sid);

  // Slots 2 to 29 from HKEY_USERS\<SID>\...\Explorer\Shell Folders.
  void LoadShellFolders();
  // Slots 0 and 1 and the account type from the local account database.
  void LookupAccount();

  const std::wstring& Sid() const { return sid_; }
  // SID_NAME_USE; SidTypeUnknown (8) until the account is found.
  uint32_t AccountType() const { return account_type_; }
  // The slot's text; "" for a slot out of range.
  const std::wstring& Get(size_t slot) const;
  const std::wstring& AccountName() const { return slots_[kAccountName]; }
  const std::wstring& DomainName() const { return slots_[kDomainName]; }
  const std::wstring& AppData() const { return slots_[kAppData]; }
  const std::wstring& LocalAppData() const { return slots_[kLocalAppData]; }

  // The registry value name of a folder slot (2 to 29); "" for the other slots.
  static const wchar_t* ShellFolderValueName(size_t slot);

 private:
  std::wstring sid_;
  uint32_t account_type_ = SidTypeUnknown;
  std::wstring slots_[kSlotCount];
};

using UserProfileList = std::vector<UserProfile>;

// One record per subkey of HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList (64-bit
// view) whose name begins with "S-1-5-21" (any case), in enumeration order; empty when the key
// cannot be read.
UserProfileList ListUserProfiles();
// The same over another key laid out like ProfileList.
UserProfileList ListUserProfiles(HKEY root, const std::wstring& profile_list_path);

// A copy of the token's user SID from the C heap (the caller frees it). False without an out
// argument, and then nothing is allocated for the copy.
bool GetTokenUserSid(HANDLE token, PSID* sid);
// The SID in text form; "" on failure.
std::wstring SidToString(PSID sid);

}  // namespace system
}  // namespace utils
