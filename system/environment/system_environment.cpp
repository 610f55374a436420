#include "system/environment/system_environment.h"

#include <lm.h>
#include <shlobj.h>
#include <userenv.h>

#include <cstdlib>
#include <vector>

#include "foundation/path/path_functions.h"
#include "foundation/text/wide_text.h"
#include "system/os/system_functions.h"
#include "system/process/process_info.h"
#include "system/process/sessions.h"
#include "system/registry/registry_key.h"
#include "system/security/privileges.h"

namespace utils {
namespace system {
namespace {

namespace paths = filesystem::PathHelpers;

const std::wstring kEmptyText;

// CSIDLs of user folders 1 to 11, in folder order.
const int kUserFolderCsidls[] = {
    CSIDL_DESKTOPDIRECTORY, CSIDL_STARTUP, CSIDL_APPDATA, CSIDL_LOCAL_APPDATA, CSIDL_PROFILE,   CSIDL_PERSONAL,
    CSIDL_FAVORITES,        CSIDL_MYMUSIC, CSIDL_MYPICTURES, CSIDL_MYVIDEO,  CSIDL_STARTMENU,
};
static_assert(sizeof(kUserFolderCsidls) / sizeof(kUserFolderCsidls[0]) == kUserStartMenu, "folders 1 to 11");

const int kCommonFolderCsidls[kCommonFolderCount] = {
    CSIDL_COMMON_DESKTOPDIRECTORY, CSIDL_COMMON_STARTUP,   CSIDL_COMMON_APPDATA,
    CSIDL_COMMON_PROGRAMS,         CSIDL_COMMON_STARTMENU, CSIDL_COMMON_DOCUMENTS,
};

// A folder built on another one is unknown when that one is: a bare suffix is no path.
std::wstring Below(const std::wstring& folder, const std::wstring& suffix, bool join) {
  if (folder.empty()) return L"";
  return join ? paths::JoinPath(folder, suffix) : folder + suffix;
}

// A system query into a zeroed buffer of the given size; "" on failure.
template <typename Query>
std::wstring QueryText(DWORD chars, Query query) {
  try {
    std::vector<wchar_t> buffer(chars + 1, L'\0');
    if (!query(buffer.data(), chars)) return L"";
    return std::wstring(buffer.data());
  } catch (...) {
    return L"";
  }
}

bool IsNoHandle(HANDLE handle) { return handle == nullptr || handle == INVALID_HANDLE_VALUE; }

// The text of the SID of the token's user; "" when it cannot be read.
std::wstring TokenUserSidText(HANDLE token) {
  PSID sid = nullptr;
  if (!GetTokenUserSid(token, &sid)) return L"";
  std::wstring text = SidToString(sid);
  free(sid);
  return text;
}

}  // namespace

// --- The object ------------------------------------------------------------------------------

SystemEnvironment::SystemEnvironment(HANDLE user_token) : user_profiles_(ListUserProfiles()) {
  HANDLE token = user_token == INVALID_HANDLE_VALUE ? nullptr : user_token;

  is_64bit_system_ = IsWow64();
  is_64bit_process_ = IsProcess64Bit();
  safe_boot_mode_ = GetSafeBootMode();
  user_name_ = GetCurrentUserName();
  runs_as_user_account_ = IsRunningAsUserAccount();
  computer_name_ = QueryComputerName();
  is_administrator_ = IsUserAdmin();
  is_online_ = IsInternetConnected();
  built_ = true;

  const std::wstring system_directory = QuerySystemDirectory();
  const std::wstring profile = GetSpecialFolder(CSIDL_PROFILE, token, false);

  hive_files_.system = Below(system_directory, L"\\config\\SYSTEM", true);
  hive_files_.software = Below(system_directory, L"\\config\\SOFTWARE", true);
  hive_files_.security = Below(system_directory, L"\\config\\SECURITY", true);
  hive_files_.sam = Below(system_directory, L"\\config\\SAM", true);
  hive_files_.default_user = Below(system_directory, L"\\config\\DEFAULT", true);

  system_folders_[kSystemTemp] = paths::ExpandEnvironment(L"%TEMP%");
  system_folders_[kSystemDrive] = paths::ExpandEnvironment(L"%SYSTEMDRIVE%");

  system_folders_[kSystemProgramFiles] = GetSpecialFolder(CSIDL_PROGRAM_FILES, nullptr, false);
  system_folders_[kSystemProgramFilesX86] = GetSpecialFolder(CSIDL_PROGRAM_FILESX86, nullptr, false);
  system_folders_[kSystemSystem] = GetSpecialFolder(CSIDL_SYSTEM, nullptr, false);
  system_folders_[kSystemSystemX86] = GetSpecialFolder(CSIDL_SYSTEMX86, nullptr, false);
  system_folders_[kSystemWindows] = GetSpecialFolder(CSIDL_WINDOWS, nullptr, false);
  system_folders_[kSystemProfiles] = QueryProfilesDirectory();

  for (size_t folder = kUserDesktop; folder <= kUserStartMenu; ++folder) {
    user_folders_[folder] = GetSpecialFolder(kUserFolderCsidls[folder - kUserDesktop], token, false);
  }
  user_folders_[kUserQuickLaunch] =
      Below(user_folders_[kUserAppData], L"\\Microsoft\\Internet Explorer\\Quick Launch", false);
  user_folders_[kUserHiveFile] = Below(profile, L"\\NTUSER.DAT", true);

  for (size_t folder = 0; folder < kCommonFolderCount; ++folder) {
    common_folders_[folder] = GetSpecialFolder(kCommonFolderCsidls[folder], token, false);
  }

  // A 32-bit process on 64-bit Windows is told the 32-bit folder for CSIDL_PROGRAM_FILES.
  if (is_64bit_system_ && !is_64bit_process_) {
    RegistryKey current_version(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                                KEY_WOW64_64KEY);
    if (current_version.LastError() == 0) {
      const RegistryValue* value = current_version.FindValue(L"ProgramFilesDir");
      if (value) system_folders_[kSystemProgramFiles] = value->GetText();
    }
  }
}

const std::wstring& SystemEnvironment::GetUserFolder(size_t folder) const {
  return folder < kUserFolderCount ? user_folders_[folder] : kEmptyText;
}

const std::wstring& SystemEnvironment::GetCommonFolder(size_t folder) const {
  return folder < kCommonFolderCount ? common_folders_[folder] : kEmptyText;
}

const std::wstring& SystemEnvironment::GetSystemFolder(size_t folder) const {
  return folder < kSystemFolderCount ? system_folders_[folder] : kEmptyText;
}

const SystemEnvironment& GetSystemEnvironment() {
  // Thread-safe one-time construction on the first caller's thread; later callers wait for it.
  static const SystemEnvironment environment(nullptr);
  return environment;
}

std::wstring GetSpecialFolder(int csidl, HANDLE token, bool default_location) {
  wchar_t path[MAX_PATH] = {};
  DWORD flags = default_location ? SHGFP_TYPE_DEFAULT : SHGFP_TYPE_CURRENT;
  if (FAILED(SHGetFolderPathW(nullptr, csidl, token, flags, path))) return L"";
  path[MAX_PATH - 1] = L'\0';
  return path;
}

// --- The console user's profile ---------------------------------------------------------------

UserProfileHandle LoadSessionUserProfile() {
  UserProfileHandle handle;
  int32_t session = GetActiveSessionId();
  if (session == -1) return handle;
  HANDLE session_token = GetSessionUserToken(session);
  if (IsNoHandle(session_token)) return handle;
  HANDLE duplicate = nullptr;
  if (!DuplicateToken(session_token, SecurityImpersonation, &duplicate)) {
    CloseHandleIfValid(session_token);
    return handle;
  }
  std::wstring user_name = GetSessionUserName(session);
  if (user_name.empty()) {
    CloseHandleIfValid(duplicate);
    CloseHandleIfValid(session_token);
    return handle;
  }
  std::wstring profile_path = GetUserProfilePath(user_name);
  PROFILEINFOW info = {};
  info.dwSize = sizeof(info);
  info.dwFlags = 0;
  info.lpUserName = &user_name[0];
  info.lpProfilePath = profile_path.empty() ? nullptr : &profile_path[0];
  if (!LoadUserProfileW(duplicate, &info)) {
    CloseHandleIfValid(duplicate);
    CloseHandleIfValid(session_token);
    return handle;
  }
  CloseHandleIfValid(session_token);
  handle.user_token = duplicate;
  handle.profile = static_cast<HKEY>(info.hProfile);
  return handle;
}

bool UnloadSessionUserProfile(UserProfileHandle& handle) {
  if (IsNoHandle(handle.user_token) || IsNoHandle(reinterpret_cast<HANDLE>(handle.profile))) return false;
  BOOL unloaded = UnloadUserProfile(handle.user_token, handle.profile);
  handle.profile = nullptr;
  return unloaded == TRUE;
}

void CloseHandleIfValid(HANDLE& handle) {
  if (!IsNoHandle(handle)) CloseHandle(handle);
  handle = nullptr;
}

// --- Users ----------------------------------------------------------------------------------

std::wstring GetCurrentUserName() {
  return IsRunningAsUserAccount() ? QueryUserName() : GetActiveSessionUserName();
}

std::wstring GetActiveSessionUserName() {
  int32_t explorer = FindSessionExplorer(GetActiveSessionId());
  if (explorer == -1) return L"";
  HANDLE token = OpenProcessTokenForQuery(static_cast<DWORD>(explorer));
  if (!token) return L"";
  std::wstring sid = TokenUserSidText(token);
  CloseHandle(token);
  if (sid.empty()) return L"";
  return UserProfile(sid).AccountName();
}

bool IsRunningAsUserAccount() {
  HANDLE token = OpenProcessTokenForQuery(static_cast<DWORD>(ProcessInfo::Current().process_id));
  if (!token) return true;
  std::wstring sid = TokenUserSidText(token);
  CloseHandle(token);
  if (sid.empty()) return true;
  return StartsWithNoCase(sid, L"S-1-5-21");
}

std::wstring GetUserProfilePath(const std::wstring& user_name) {
  LPBYTE buffer = nullptr;
  if (NetUserGetInfo(nullptr, user_name.c_str(), 4, &buffer) != NERR_Success || !buffer) {
    if (buffer) NetApiBufferFree(buffer);
    return L"";
  }
  std::wstring profile;
  const USER_INFO_4* info = reinterpret_cast<const USER_INFO_4*>(buffer);
  if (info->usri4_profile) profile = info->usri4_profile;
  NetApiBufferFree(buffer);
  return profile;
}

// --- Plain queries ---------------------------------------------------------------------------

std::wstring QueryComputerName() {
  return QueryText(MAX_COMPUTERNAME_LENGTH + 1, [](wchar_t* buffer, DWORD chars) {
    DWORD size = chars;
    return GetComputerNameW(buffer, &size) != FALSE;
  });
}

std::wstring QueryUserName() {
  return QueryText(32767, [](wchar_t* buffer, DWORD chars) {
    DWORD size = chars;
    return GetUserNameW(buffer, &size) != FALSE;
  });
}

std::wstring QueryTempPath() {
  return QueryText(MAX_PATH, [](wchar_t* buffer, DWORD chars) {
    DWORD length = GetTempPathW(chars, buffer);
    return length != 0 && length < chars;
  });
}

std::wstring QuerySystemDirectory() {
  return QueryText(MAX_PATH, [](wchar_t* buffer, DWORD chars) {
    UINT length = GetSystemDirectoryW(buffer, chars);
    return length != 0 && length < chars;
  });
}

std::wstring QueryProfilesDirectory() {
  return QueryText(MAX_PATH, [](wchar_t* buffer, DWORD chars) {
    DWORD size = chars;
    return GetProfilesDirectoryW(buffer, &size) != FALSE;
  });
}

}  // namespace system
}  // namespace utils
