#pragma once
// The one process-wide, read-only description of the machine and of the user the process works
// for: special folders of the user and of all users, system folders, the registry hive files, the
// OS version, the drive inventory, the user profiles and a few flags and names. Built once on
// first use and never changed, so any thread reads it without locks.
//
// The path normaliser reads its folders, so nothing that builds it may go through the path
// normaliser (or anything else that asks for this object): it is built from the plain path
// functions, the registry, the profiles, the drives and the shell's folder query only.
//
// Beside it: the small system queries it is built from, and the loading of the profile of the
// user logged on at the console (for a process running as a system account). Nothing here logs,
// throws or reports errors: what cannot be read stays "", false or an empty handle.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/drives/drive_inventory.h"
#include "system/os/os_version.h"
#include "system/profiles/user_profile.h"

namespace utils {
namespace system {

enum UserFolder : size_t {
  kUserFolderNone = 0,  // always empty
  kUserDesktop = 1,
  kUserStartup = 2,
  kUserAppData = 3,  // roaming application data
  kUserLocalAppData = 4,
  kUserProfileFolder = 5,
  kUserDocuments = 6,
  kUserFavorites = 7,
  kUserMusic = 8,
  kUserPictures = 9,
  kUserVideos = 10,
  kUserStartMenu = 11,
  kUserQuickLaunch = 12,
  kUserHiveFile = 13,
  kUserFolderCount = 14,
};

enum CommonFolder : size_t {
  kCommonDesktop = 0,
  kCommonStartup = 1,
  kCommonAppData = 2,
  kCommonPrograms = 3,
  kCommonStartMenu = 4,
  kCommonDocuments = 5,
  kCommonFolderCount = 6,
};

enum SystemFolder : size_t {
  kSystemTemp = 0,
  kSystemProgramFiles = 1,  // the native folder, also in a 32-bit process on 64-bit Windows
  kSystemProgramFilesX86 = 2,
  kSystemSystem = 3,
  kSystemSystemX86 = 4,
  kSystemWindows = 5,
  kSystemDrive = 6,
  kSystemProfiles = 7,
  kSystemFolderCount = 8,
};

// The hive files below the system folder's "config" folder.
struct SystemHiveFiles {
  std::wstring system;
  std::wstring software;
  std::wstring security;
  std::wstring sam;
  std::wstring default_user;
};

class SystemEnvironment {
 public:
  // Folders of the token's user, or of the process's user without a token (null or
  // INVALID_HANDLE_VALUE). Only GetSystemEnvironment builds the process-wide one.
  explicit SystemEnvironment(HANDLE user_token);
  SystemEnvironment(const SystemEnvironment&) = delete;
  SystemEnvironment& operator=(const SystemEnvironment&) = delete;

  const UserProfileList& UserProfiles() const { return user_profiles_; }
  // "" for an index out of range.
  const std::wstring& GetUserFolder(size_t folder) const;
  const std::wstring& GetCommonFolder(size_t folder) const;
  const std::wstring& GetSystemFolder(size_t folder) const;
  const SystemHiveFiles& HiveFiles() const { return hive_files_; }

  const std::wstring& ProgramFiles() const { return system_folders_[kSystemProgramFiles]; }
  const std::wstring& ProgramFilesX86() const { return system_folders_[kSystemProgramFilesX86]; }
  const std::wstring& CommonAppData() const { return common_folders_[kCommonAppData]; }
  const std::wstring& LocalAppData() const { return user_folders_[kUserLocalAppData]; }
  const std::wstring& WindowsFolder() const { return system_folders_[kSystemWindows]; }
  const std::wstring& SystemDirectory() const { return system_folders_[kSystemSystem]; }
  const std::wstring& TempFolder() const { return system_folders_[kSystemTemp]; }

  bool Is64BitSystem() const { return is_64bit_system_; }
  bool Is64BitProcess() const { return is_64bit_process_; }
  const std::wstring& UserName() const { return user_name_; }
  bool RunsAsUserAccount() const { return runs_as_user_account_; }
  const std::wstring& ComputerName() const { return computer_name_; }
  bool IsAdministrator() const { return is_administrator_; }
  bool IsOnline() const { return is_online_; }
  const OSVersion& Version() const { return os_version_; }
  // 0 normal boot, 1 safe mode, 2 safe mode with networking.
  int32_t SafeBootMode() const { return safe_boot_mode_; }
  bool Built() const { return built_; }
  const filesystem::DriveInventory& Drives() const { return drives_; }

 private:
  UserProfileList user_profiles_;
  std::wstring user_folders_[kUserFolderCount];
  std::wstring common_folders_[kCommonFolderCount];
  std::wstring system_folders_[kSystemFolderCount];
  SystemHiveFiles hive_files_;
  bool is_64bit_system_ = false;
  bool is_64bit_process_ = false;
  std::wstring user_name_;
  bool runs_as_user_account_ = false;
  std::wstring computer_name_;
  bool is_administrator_ = false;
  bool is_online_ = false;
  OSVersion os_version_;
  int32_t safe_boot_mode_ = 0;
  bool built_ = false;
  filesystem::DriveInventory drives_;
};

// The process-wide object: built on the first call (concurrent first callers wait for that one
// construction), destroyed at process exit.
const SystemEnvironment& GetSystemEnvironment();

// SHGetFolderPathW of the CSIDL for the token (null: the process's user); the folder's default
// location when asked, else its current one; "" when Windows does not know it.
std::wstring GetSpecialFolder(int csidl, HANDLE token, bool default_location);

// The profile of the user logged on at the console, loaded so that a process running as
// LocalSystem can write into that user's hive.
struct UserProfileHandle {
  HANDLE user_token = nullptr;  // impersonation duplicate of the session user's token
  HKEY profile = nullptr;       // the loaded hive, usable as a registry root
};
// Both members null unless the process runs as LocalSystem and a user is logged on.
UserProfileHandle LoadSessionUserProfile();
// UnloadUserProfile; false for an empty handle. Clears the profile member; the token stays open.
bool UnloadSessionUserProfile(UserProfileHandle& handle);
// CloseHandle unless null or INVALID_HANDLE_VALUE; the handle is cleared either way.
void CloseHandleIfValid(HANDLE& handle);

// The process's user when it runs under a user account, else the user who owns the Explorer of
// the active session.
std::wstring GetCurrentUserName();
std::wstring GetActiveSessionUserName();
// Whether the process token's user is a local or domain user account (SID "S-1-5-21..."); true
// when the token cannot be read.
bool IsRunningAsUserAccount();
// The account's profile member (NetUserGetInfo level 4); "" on failure.
std::wstring GetUserProfilePath(const std::wstring& user_name);

std::wstring QueryComputerName();
std::wstring QueryUserName();
std::wstring QueryTempPath();
std::wstring QuerySystemDirectory();
std::wstring QueryProfilesDirectory();

}  // namespace system
}  // namespace utils
