#include "foundation/files/tree_delete.h"

#include <shlobj.h>
#include <userenv.h>

#include <memory>
#include <new>

#include "foundation/files/directory_walk.h"
#include "foundation/files/file_functions.h"
#include "foundation/files/pinned_item.h"
#include "foundation/files/reparse_point.h"
#include "foundation/path/path_functions.h"
#include "foundation/text/wide_text.h"
#include "system/environment/system_environment.h"

namespace utils::filesystem {
namespace {

void SetError(DWORD* error, DWORD value) {
  if (error) *error = value;
}

// --- Refused paths ------------------------------------------------------------------------------

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Whether `inner` lies below `outer` (both canonical, without trailing backslash).
bool IsBelow(const std::wstring& inner, const std::wstring& outer) {
  if (inner.size() <= outer.size() + 1 || inner[outer.size()] != L'\\') return false;
  return SamePath(inner.substr(0, outer.size()), outer);
}

bool IsDriveSpec(const std::wstring& text) {
  return text.size() >= 2 && text[1] == L':' &&
         ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z'));
}

bool IsFullyQualified(const std::wstring& path) {
  if (path.size() >= 3 && IsDriveSpec(path) && (path[2] == L'\\' || path[2] == L'/')) return true;
  return path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/');
}

std::wstring FullPathName(const std::wstring& path) {
  std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[PathHelpers::kPathBufferChars]());
  if (!buffer) return std::wstring();
  DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(PathHelpers::kPathBufferChars), buffer.get(),
                                  nullptr);
  if (length == 0 || length >= PathHelpers::kPathBufferChars) return std::wstring();
  return buffer.get();
}

std::wstring LongPathName(const std::wstring& path) {
  std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[PathHelpers::kPathBufferChars]());
  if (!buffer) return path;
  DWORD length = GetLongPathNameW(path.c_str(), buffer.get(), static_cast<DWORD>(PathHelpers::kPathBufferChars));
  if (length == 0 || length >= PathHelpers::kPathBufferChars) return path;
  return buffer.get();
}

struct CanonicalPath {
  std::wstring text;     // no trailing backslash; "C:" for a drive root
  bool device = false;   // a device-namespace path that is neither a drive nor a UNC path
};

// The path as the file system resolves it: dots and forward slashes resolved, the "\\?\" and
// "\\.\" prefixes taken off drive and UNC paths, 8.3 names made long.
CanonicalPath Canonicalize(const std::wstring& path) {
  CanonicalPath result;
  std::wstring full = FullPathName(path);
  if (full.empty()) return result;
  if (StartsWithNoCase(full, L"\\\\?\\UNC\\") || StartsWithNoCase(full, L"\\\\.\\UNC\\")) {
    full = L"\\\\" + full.substr(8);
  } else if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) {
    std::wstring rest = full.substr(4);
    if (!IsDriveSpec(rest)) {
      result.device = true;
      while (!rest.empty() && rest.back() == L'\\') rest.pop_back();
      result.text = rest;
      return result;
    }
    full = rest;
  }
  if (full.size() == 2 && IsDriveSpec(full)) full += L"\\";
  full = FullPathName(full);
  if (full.empty()) return result;
  full = LongPathName(full);
  while (full.size() > 2 && full.back() == L'\\') full.pop_back();
  result.text = full;
  return result;
}

void AddFolder(StringList& folders, const std::wstring& folder) {
  if (folder.empty() || !IsFullyQualified(folder)) return;
  CanonicalPath canonical = Canonicalize(folder);
  if (!canonical.text.empty() && !canonical.device) folders.push_back(canonical.text);
}

std::wstring SystemText(UINT (WINAPI *query)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH] = {};
  UINT length = query(buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  return buffer;
}

// The folders whose deletion would take Windows, the installed programs or the user profiles
// with it.
StringList ProtectedFolders(std::wstring* profiles) {
  StringList folders;
  const std::wstring windows = SystemText(GetWindowsDirectoryW);
  AddFolder(folders, windows);
  AddFolder(folders, SystemText(GetSystemWindowsDirectoryW));
  AddFolder(folders, SystemText(GetSystemDirectoryW));
  AddFolder(folders, SystemText(GetSystemWow64DirectoryW));
  if (!windows.empty()) AddFolder(folders, windows + L"\\Sysnative");
  AddFolder(folders, system::GetSpecialFolder(CSIDL_WINDOWS, nullptr, false));
  AddFolder(folders, system::GetSpecialFolder(CSIDL_SYSTEM, nullptr, false));
  AddFolder(folders, system::GetSpecialFolder(CSIDL_SYSTEMX86, nullptr, false));
  AddFolder(folders, system::GetSpecialFolder(CSIDL_PROGRAM_FILES, nullptr, false));
  AddFolder(folders, system::GetSpecialFolder(CSIDL_PROGRAM_FILESX86, nullptr, false));
  AddFolder(folders, PathHelpers::ExpandEnvironment(L"%ProgramW6432%"));
  AddFolder(folders, PathHelpers::ExpandEnvironment(L"%ProgramFiles%"));
  AddFolder(folders, PathHelpers::ExpandEnvironment(L"%ProgramFiles(x86)%"));
  AddFolder(folders, system::GetSpecialFolder(CSIDL_PROFILE, nullptr, false));
  AddFolder(folders, PathHelpers::ExpandEnvironment(L"%USERPROFILE%"));
  AddFolder(folders, PathHelpers::ExpandEnvironment(L"%ALLUSERSPROFILE%"));
  AddFolder(folders, PathHelpers::ExpandEnvironment(L"%PUBLIC%"));
  const size_t before = folders.size();
  AddFolder(folders, system::QueryProfilesDirectory());
  if (profiles && folders.size() > before) *profiles = folders.back();
  return folders;
}

bool IsRefusedCanonical(const CanonicalPath& path) {
  if (path.text.empty()) return true;
  const StringList parts = SplitString(path.text, L"\\");
  if (path.device) {
    // A volume or device root ("\\?\Volume{...}", "\\?\GLOBALROOT\Device\HarddiskVolume1").
    if (parts.size() <= 1) return true;
    return EqualsNoCase(parts[0], L"GLOBALROOT") && parts.size() <= 3;
  }
  if (PathHelpers::IsUncPath(path.text)) return parts.size() <= 2;  // server or share root
  if (path.text.size() <= 2) return true;                           // drive root
  std::wstring profiles;
  for (const std::wstring& folder : ProtectedFolders(&profiles)) {
    if (SamePath(path.text, folder) || IsBelow(folder, path.text)) return true;
  }
  // Every profile folder lies directly in the profiles folder.
  if (!profiles.empty() && IsBelow(path.text, profiles) &&
      path.text.find(L'\\', profiles.size() + 1) == std::wstring::npos) {
    return true;
  }
  return false;
}

// --- Deleting -----------------------------------------------------------------------------------

struct TreeContext {
  DeleteResultList* results;
  DeleteCallback callback;
  void* context;
};

bool IsGone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

bool RemoveEntry(const std::wstring& path, bool is_directory, DWORD* error) {
  return is_directory ? RemoveEmptyDirectory(path, error) : DeleteFilePath(path, error);
}

// Takes the entry over so that a second removal may succeed: owner, access list and attributes.
// Only a plain item is taken over, and it stays pinned meanwhile; a link or a file with other
// names is left as it is.
bool TakeOver(const std::wstring& path) {
  PinnedItem pin(path);
  if (!pin.IsPlain()) return false;
  TakePathOwnership(path);
  ResetFileDacl(path);
  ResetAttributes(path);
  return true;
}

bool SetBasicAttributes(HANDLE file, DWORD attributes) {
  // Zero times leave the file's times as they are.
  FILE_BASIC_INFO basic = {};
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof(basic)) != FALSE;
}

bool SetDeleteDisposition(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition)) != FALSE;
}

// Removes this name of a read-only file that has other names too. The attributes belong to every
// name, so read-only is lifted only through a handle to this very file, for as long as it takes to
// mark the name for deletion, and then put back; owner and access list are never touched. The name
// goes when the handle closes. The file is opened without sharing: one that another process holds
// open is left alone (the open's error is reported). False, error untouched, for anything else
// (a link, a directory, a single name, no read-only attribute).
bool RemoveReadOnlySharedName(const std::wstring& path, DWORD* error) {
  HANDLE file = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    SetError(error, GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info = {};
  const bool applies = GetFileInformationByHandle(file, &info) &&
                       !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) && info.nNumberOfLinks > 1;
  if (!applies) {
    CloseHandle(file);
    return false;
  }
  const DWORD original = info.dwFileAttributes;
  bool removed = false;
  if (SetBasicAttributes(file, original & ~FILE_ATTRIBUTE_READONLY)) {
    removed = SetDeleteDisposition(file, true);
    DWORD failure = removed ? 0 : GetLastError();
    if (!SetBasicAttributes(file, original)) {
      // The other names must not lose their attribute for this name's sake.
      failure = GetLastError();
      if (removed && SetDeleteDisposition(file, false)) removed = false;
      SetBasicAttributes(file, original);
    }
    if (!removed) SetError(error, failure);
  } else {
    SetError(error, GetLastError());
  }
  CloseHandle(file);
  return removed;
}

void DeleteEntry(const std::wstring& path, bool walked_as_directory, DeleteResult* result) {
  DWORD attributes = GetPathAttributes(path);
  bool is_directory = attributes == INVALID_FILE_ATTRIBUTES ? walked_as_directory
                                                             : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // A link: its data goes, never its target; then the emptied item as what it now is.
    ReparsePoint link(path);
    if (!link.Delete()) {
      result->error = link.last_error;
      result->state = kDeleteFailed;
      return;
    }
    attributes = GetPathAttributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) is_directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  DWORD error = 0;
  if (RemoveEntry(path, is_directory, &error)) {
    result->state = kDeleteDone;
    return;
  }
  if (IsGone(error)) {
    // Someone else removed it meanwhile.
    result->error = error;
    result->state = kDeleteDone;
    return;
  }
  // The error stays that of the last removal call that failed.
  result->error = error;
  if (TakeOver(path)) {
    if (RemoveEntry(path, is_directory, &error)) {
      result->state = kDeleteDone;
      return;
    }
    result->error = error;
  } else if (!is_directory) {
    if (RemoveReadOnlySharedName(path, &error)) {
      result->state = kDeleteDone;
      return;
    }
    result->error = error;
  }
  result->state = DeleteOnReboot(path) ? kDeleteAtRestart : kDeleteFailed;
}

int DeleteTreeEntry(const std::wstring& entry_path, const std::wstring& entry_name, bool is_directory,
                    void* context) {
  TreeContext* tree = static_cast<TreeContext*>(context);
  DeleteResult result;
  result.path = entry_path;
  DeleteEntry(entry_path, is_directory, &result);
  if (tree->results) tree->results->push_back(result);
  if (!tree->callback) return kWalkContinue;
  return tree->callback(result, entry_name, is_directory, tree->context);
}

bool RemoveLink(const std::wstring& path, DWORD* error) {
  ReparsePoint link(path);
  if (!link.Delete()) {
    SetError(error, link.last_error);
    return false;
  }
  return true;
}

bool DeletePathAt(const std::wstring& path, bool reparse_data_only, DeleteCallback callback, void* context,
                  DWORD* error, int pass) {
  DWORD attributes = GetPathAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    SetError(error, ERROR_FILE_NOT_FOUND);
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && IsRefusedTreePath(path)) {
    SetError(error, ERROR_INVALID_PARAMETER);
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link whose data will not go away is not deleted again and again.
    if (pass > 0) {
      SetError(error, ERROR_CANT_ACCESS_FILE);
      return false;
    }
    if (!RemoveLink(path, error)) return false;
    if (reparse_data_only) return true;
    return DeletePathAt(path, reparse_data_only, callback, context, error, pass + 1);
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFilePath(path, error);
  return DeleteTree(path, nullptr, callback, context, error);
}

}  // namespace

bool IsRefusedTreePath(const std::wstring& path) {
  try {
    if (path.empty() || PathHelpers::IsNamedPipePath(path) || !IsFullyQualified(path)) return true;
    return IsRefusedCanonical(Canonicalize(path));
  } catch (...) {
    return true;
  }
}

bool DeletePath(const std::wstring& path, bool reparse_data_only, DeleteCallback callback, void* context,
                DWORD* error) {
  if (path.empty() || PathHelpers::IsNamedPipePath(path)) {
    SetError(error, ERROR_INVALID_PARAMETER);
    return false;
  }
  try {
    return DeletePathAt(path, reparse_data_only, callback, context, error, 0);
  } catch (...) {
    SetError(error, ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

bool DeleteTree(const std::wstring& directory, DeleteResultList* results, DeleteCallback callback, void* context,
                DWORD* error) {
  if (IsRefusedTreePath(directory)) {
    SetError(error, ERROR_INVALID_PARAMETER);
    return false;
  }
  try {
    bool walked = true;
    {
      // The top is checked without following it and held while its contents go.
      PinnedItem top(directory);
      if (!top.Known()) {
        SetError(error, top.Error());
        walked = false;
      } else if (top.IsReparsePoint()) {
        top.Close();
        if (!RemoveLink(directory, error)) return false;
        walked = true;
      } else {
        TreeContext tree{results, callback, context};
        walked = EnumerateDirectoryRecursive(directory, true, kUnlimitedDepth, true, true, nullptr, nullptr,
                                             DeleteTreeEntry, &tree, 0, error);
      }
    }
    bool removed = RemoveEmptyDirectory(directory, error);
    return walked && removed;
  } catch (...) {
    SetError(error, ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

}  // namespace utils::filesystem
