#include "foundation/path/path_info.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <memory>
#include <new>

#include "system/environment/system_environment.h"
#include "system/os/os_version.h"

namespace utils::filesystem {
namespace {

using namespace PathHelpers;

PathFolders ReadCurrentFolders() {
  PathFolders folders;
  const bool wow64 = system::IsWow64();
  const bool process_64bit = system::IsProcess64Bit();
  folders.wow64 = wow64 && !process_64bit;
  folders.windows_32bit = !wow64 && !process_64bit;
  folders.program_files = system::GetSpecialFolder(CSIDL_PROGRAM_FILES, nullptr, false);
  folders.system_folder = system::GetSpecialFolder(CSIDL_SYSTEM, nullptr, false);

  const system::SystemEnvironment& environment = system::GetSystemEnvironment();
  folders.native_program_files = environment.ProgramFiles();
  folders.program_files_x86 = environment.ProgramFilesX86();
  folders.common_app_data = environment.CommonAppData();
  folders.local_app_data = environment.LocalAppData();
  for (const system::UserProfile& profile : environment.UserProfiles()) {
    folders.users.push_back({profile.AccountName(), profile.AppData(), profile.LocalAppData()});
  }
  return folders;
}

// Replaces every occurrence of a folder variable, ignoring case; a folder that is not known
// leaves the variable to the environment expansion.
std::wstring ReplaceVariable(const std::wstring& text, const std::wstring& variable, const std::wstring& folder) {
  if (folder.empty()) return text;
  return ReplaceAllNoCase(text, variable, folder);
}

// Folds a folder into its variable, ignoring case; an unknown (empty) folder folds nothing.
std::wstring FoldFolder(const std::wstring& text, const std::wstring& folder, const std::wstring& variable) {
  if (folder.empty()) return text;
  return ReplaceAllNoCase(text, folder, variable);
}

std::wstring ReplacePrefixed(const std::wstring& text, const std::wstring& prefix, const std::wstring& replacement) {
  if (!StartsWithNoCase(text, prefix)) return text;
  return ReplaceAllNoCase(text, prefix, replacement);
}

std::unique_ptr<wchar_t[]> AllocateBuffer() {
  return std::unique_ptr<wchar_t[]>(new (std::nothrow) wchar_t[kPathBufferChars]());
}

}  // namespace

const PathFolders& CurrentPathFolders() {
  // The system environment never changes once built, so neither does this view of it.
  static const PathFolders folders = ReadCurrentFolders();
  return folders;
}

namespace PathHelpers {

std::wstring ExpandProgramFilesVariables(const std::wstring& path, const PathFolders& folders) {
  try {
    if (!folders.windows_32bit || IsNamedPipePath(path)) return path;
    std::wstring result = ReplaceVariable(path, L"%programfiles(x86)%", folders.program_files);
    return ReplaceVariable(result, L"%programw6432%", folders.program_files);
  } catch (...) {
    return path;
  }
}

std::wstring ExpandProgramFilesVariables(const std::wstring& path) {
  try {
    return ExpandProgramFilesVariables(path, CurrentPathFolders());
  } catch (...) {
    return path;
  }
}

std::wstring ExpandPath(const std::wstring& path, const PathFolders& folders) {
  try {
    if (IsNamedPipePath(path)) return path;
    std::wstring p = ExpandProgramFilesVariables(path, folders);
    if (p.size() > kMaxPathText) return p;

    if (StartsWith(p, L"\\??\\")) {
      // A native UNC path stays a UNC path.
      if (StartsWithNoCase(p, L"\\??\\UNC\\")) p = L"\\\\" + p.substr(8);
      p = ReplaceAll(p, L"\\??\\", L"");
    }
    if (StartsWith(p, L"\\\\??\\")) p = ReplaceAll(p, L"\\\\??\\", L"");
    p = ReplacePrefixed(p, L"\\SystemRoot\\", L"%SystemRoot%\\");
    p = ReplacePrefixed(p, L"System32\\", L"%SystemRoot%\\System32\\");
    p = ReplacePrefixed(p, L"\\Windows\\", L"%SystemRoot%\\");
    p = ReplacePrefixed(p, L"file:///", L"");
    p = ReplacePrefixed(p, L"file://", L"");

    // A 32-bit process's own %programfiles% would give the 32-bit folder.
    if (folders.wow64) p = ReplaceVariable(p, L"%programfiles%", folders.native_program_files);
    p = ReplaceVariable(p, L"%programdata%", folders.common_app_data);
    p = ReplaceVariable(p, L"%localappdata%", folders.local_app_data);
    for (const PathFolderUser& user : folders.users) {
      if (user.account_name.empty()) continue;
      p = ReplaceVariable(p, L"%_" + user.account_name + L"_appdata%", user.app_data);
    }
    for (const PathFolderUser& user : folders.users) {
      if (user.account_name.empty()) continue;
      p = ReplaceVariable(p, L"%_" + user.account_name + L"_localappdata%", user.local_app_data);
    }
    return ExpandEnvironment(p);
  } catch (...) {
    return path;
  }
}

std::wstring ExpandPath(const std::wstring& path) {
  try {
    return ExpandPath(path, CurrentPathFolders());
  } catch (...) {
    return path;
  }
}

std::wstring UnexpandPath(const std::wstring& path, const PathFolders& folders) {
  try {
    if (path.size() > MAX_PATH || IsNamedPipePath(path)) return path;
    std::wstring p = path;
    if (folders.wow64) {
      // The native folder's path is a prefix of the 32-bit one.
      p = FoldFolder(p, folders.program_files_x86, L"%programfiles(x86)%");
      p = FoldFolder(p, folders.native_program_files, L"%programw6432%");
    }
    p = FoldFolder(p, folders.common_app_data, L"%programdata%");
    p = FoldFolder(p, folders.local_app_data, L"%localappdata%");
    for (const PathFolderUser& user : folders.users) {
      if (user.account_name.empty()) continue;
      p = FoldFolder(p, user.app_data, L"%_" + user.account_name + L"_appdata%");
    }
    for (const PathFolderUser& user : folders.users) {
      if (user.account_name.empty()) continue;
      p = FoldFolder(p, user.local_app_data, L"%_" + user.account_name + L"_localappdata%");
    }

    wchar_t folded[MAX_PATH] = {};
    if (p.size() < MAX_PATH && PathUnExpandEnvStringsW(p.c_str(), folded, MAX_PATH)) {
      folded[MAX_PATH - 1] = L'\0';
      return folded;
    }
    return p;
  } catch (...) {
    return path;
  }
}

std::wstring UnexpandPath(const std::wstring& path) {
  try {
    return UnexpandPath(path, CurrentPathFolders());
  } catch (...) {
    return path;
  }
}

std::wstring QualifyPath(const std::wstring& path, const PathFolders& folders) {
  try {
    // An empty text names nothing; it must not become the current directory.
    if (path.empty() || IsNamedPipePath(path)) return path;
    std::wstring q = ExpandProgramFilesVariables(path, folders);
    if (q.size() > kMaxPathText) return q;
    std::unique_ptr<wchar_t[]> buffer = AllocateBuffer();
    if (!buffer) return path;
    std::wstring expanded = ExpandPath(q, folders);
    if (!PathSearchAndQualifyW(expanded.c_str(), buffer.get(), static_cast<UINT>(kPathBufferChars))) return q;
    buffer[kPathBufferChars - 1] = L'\0';
    return buffer.get();
  } catch (...) {
    return path;
  }
}

std::wstring QualifyPath(const std::wstring& path) {
  try {
    return QualifyPath(path, CurrentPathFolders());
  } catch (...) {
    return path;
  }
}

}  // namespace PathHelpers

// --- PathInfo -------------------------------------------------------------------------------

PathInfo::PathInfo(const std::wstring& text, bool literal_text) : literal(literal_text) {
  try {
    raw = text;
    cleaned = text;
    Normalize(CurrentPathFolders());
  } catch (...) {
    // Only an allocation failure gets here; the forms keep what was computed so far.
  }
}

PathInfo::PathInfo(const std::wstring& text, bool literal_text, const PathFolders& folders)
    : literal(literal_text) {
  try {
    raw = text;
    cleaned = text;
    Normalize(folders);
  } catch (...) {
  }
}

void PathInfo::Normalize(const PathFolders& folders) {
  cleaned = SplitCommandLine(cleaned, folders, &arguments);
  cleaned = RemoveBlanks(cleaned);
  cleaned = ExpandPath(cleaned, folders);
  cleaned = GetLongPath(cleaned);
  cleaned = RemoveTrailingBackslash(cleaned);
  qualified = QualifyPath(cleaned, folders);

  const std::wstring& source = literal ? raw : qualified;
  folded = UnexpandPath(source, folders);
  full_path = GetFullPath(source);
  short_path = GetShortPath(source);
  long_path = GetLongPath(source);

  RevertUnqualified(folders);
  KeepDriveRoot(folders);
  ResolveDriverPath(folders);
  KeepRootedPath(folders);
  SplitParts();
}

void PathInfo::ResetForms(const PathFolders& folders) {
  folded = UnexpandPath(qualified, folders);
  full_path = qualified;
  short_path = qualified;
  long_path = qualified;
}

void PathInfo::RevertUnqualified(const PathFolders& folders) {
  // The qualification only glued the current directory onto a name that is not there.
  if (!IsAbsolutePath(qualified) || PathExists(qualified)) return;
  const std::wstring current = GetCurrentDirectoryPath();
  if (current.empty() || !IsPathPrefix(current, qualified)) return;
  qualified = cleaned;
  ResetForms(folders);
}

void PathInfo::KeepDriveRoot(const PathFolders& folders) {
  // "C:" must not become the drive's current directory.
  if (cleaned.size() != 2 && cleaned.size() != 3) return;
  const wchar_t last = cleaned.back();
  if (last != L'\\' && last != L'/' && last != L':') return;
  qualified = cleaned;
  ResetForms(folders);
}

void PathInfo::ResolveDriverPath(const PathFolders& folders) {
  if (!IsRelativePath(qualified) || PathExists(qualified)) return;
  if (!EqualsNoCase(GetExtension(qualified), L".sys") || folders.system_folder.empty()) return;
  const std::wstring candidate = folders.system_folder + L"\\drivers\\" + qualified;
  if (!IsFile(candidate)) return;
  qualified = candidate;
  ResetForms(folders);
}

void PathInfo::KeepRootedPath(const PathFolders& folders) {
  if (cleaned.empty() || (cleaned[0] != L'\\' && cleaned[0] != L'/')) return;
  qualified = cleaned;
  ResetForms(folders);
}

void PathInfo::SplitParts() {
  // The layout of _wsplitpath_s with its buffer sizes: drive 3, directory 0x8000, base name and
  // extension 256 characters each, terminators included; a part that does not fit empties all.
  constexpr size_t kDriveRoom = 3;
  constexpr size_t kDirectoryRoom = 0x8000;
  constexpr size_t kNameRoom = 256;
  constexpr size_t kExtensionRoom = 256;

  file_name.clear();
  name.clear();
  drive.clear();
  directory.clear();
  extension.clear();

  const std::wstring& p = qualified;
  if (IsNamedPipePath(p)) {
    // A pipe's name is no file name: the path functions keep it whole, without an extension.
    file_name = p;
    name = p;
    return;
  }
  size_t position = 0;
  std::wstring drive_part;
  if (p.size() >= 2 && p[1] == L':') {
    drive_part = p.substr(0, 2);
    position = 2;
  }
  size_t last_separator = p.find_last_of(L"\\/");
  std::wstring directory_part;
  if (last_separator != std::wstring::npos && last_separator >= position) {
    directory_part = p.substr(position, last_separator + 1 - position);
    position = last_separator + 1;
  }
  std::wstring rest = p.substr(position);
  size_t dot = rest.rfind(L'.');
  std::wstring base_part = dot == std::wstring::npos ? rest : rest.substr(0, dot);
  std::wstring extension_part = dot == std::wstring::npos ? std::wstring() : rest.substr(dot);

  if (drive_part.size() >= kDriveRoom || directory_part.size() >= kDirectoryRoom ||
      base_part.size() >= kNameRoom || extension_part.size() >= kExtensionRoom) {
    return;
  }
  file_name = base_part + extension_part;
  name = base_part;
  drive = drive_part;
  directory = directory_part.empty() ? std::wstring() : drive_part + directory_part;
  extension = extension_part;
}

}  // namespace utils::filesystem
