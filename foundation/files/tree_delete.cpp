#include "foundation/files/tree_delete.h"

#include <shlobj.h>
#include <userenv.h>

#include <algorithm>
#include <memory>
#include <new>

#include "foundation/files/directory_walk.h"
#include "foundation/files/file_functions.h"
#include "foundation/files/path_form.h"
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
  std::wstring text;  // no trailing backslash; "C:" for a drive root; empty when refused outright
  PathForm form = PathForm::kOther;
};

// The path as the file system resolves it: dots and separators resolved, the device prefix taken
// off, 8.3 names made long. A text that resolves to a device (such as "C:\x\CON") stays kOther.
CanonicalPath Canonicalize(const std::wstring& path) {
  CanonicalPath result;
  std::wstring plain;
  if (ClassifyPath(path, &plain) == PathForm::kOther) return result;
  std::wstring full = FullPathName(plain);
  if (full.empty()) return result;
  const PathForm form = ClassifyPath(full, &plain);
  if (form == PathForm::kOther) return result;
  full = plain;
  if (form == PathForm::kDrive && full.size() == 2) full += L"\\";
  full = LongPathName(full);
  while (full.size() > 2 && full.back() == L'\\') full.pop_back();
  result.text = full;
  result.form = form;
  return result;
}

// The volume and file identity of what a path opens (links and mount points followed).
struct FileIdentity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && high == other.high && low == other.low;
  }
};
using IdentityList = std::vector<FileIdentity>;

bool ReadIdentity(const std::wstring& path, FileIdentity* identity) {
  HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information = {};
  const bool ok = GetFileInformationByHandle(handle, &information) != FALSE;
  CloseHandle(handle);
  if (!ok) return false;
  identity->volume = information.dwVolumeSerialNumber;
  identity->high = information.nFileIndexHigh;
  identity->low = information.nFileIndexLow;
  return true;
}

bool Contains(const IdentityList& list, const FileIdentity& identity) {
  for (const FileIdentity& entry : list) {
    if (entry == identity) return true;
  }
  return false;
}

// The path's parents, nearest first, down to the drive root or the UNC share.
StringList ParentsOf(const CanonicalPath& path) {
  StringList parents;
  std::wstring text = path.text;
  for (;;) {
    const size_t slash = text.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash <= 2) break;
    text.resize(slash);
    if (path.form == PathForm::kUnc && std::count(text.begin(), text.end(), L'\\') <= 2) break;  // "\\server"
    parents.push_back(text);
  }
  if (path.form == PathForm::kDrive && path.text.size() > 2) parents.push_back(path.text.substr(0, 2) + L"\\");
  return parents;
}

// The folders whose deletion would take Windows, the installed programs, the shared program data
// or the user profiles with it, worked out once per process.
struct ProtectedFolders {
  StringList folders;         // refused, and every folder above them
  StringList subtrees;        // refused with everything below them
  std::wstring profiles;      // every folder directly in it is refused
  IdentityList kept;          // identities of the folders and of each of their parents
  IdentityList subtree_roots; // identities of the subtrees
  FileIdentity profiles_identity;
  bool has_profiles_identity = false;
};

std::wstring SystemText(UINT (WINAPI *query)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH] = {};
  UINT length = query(buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  return buffer;
}

// Adds a drive or UNC folder given in full; answers its canonical text ("" when not added).
std::wstring AddFolder(ProtectedFolders& set, const std::wstring& folder, bool subtree = false) {
  if (folder.empty()) return std::wstring();
  const CanonicalPath canonical = Canonicalize(folder);
  if (canonical.text.empty()) return std::wstring();
  set.folders.push_back(canonical.text);
  FileIdentity identity;
  if (ReadIdentity(canonical.text, &identity)) {
    set.kept.push_back(identity);
    if (subtree) set.subtree_roots.push_back(identity);
  }
  if (subtree) set.subtrees.push_back(canonical.text);
  for (const std::wstring& parent : ParentsOf(canonical)) {
    if (ReadIdentity(parent, &identity) && !Contains(set.kept, identity)) set.kept.push_back(identity);
  }
  return canonical.text;
}

ProtectedFolders BuildProtectedFolders() {
  ProtectedFolders set;
  const std::wstring windows = SystemText(GetWindowsDirectoryW);
  AddFolder(set, windows, true);
  AddFolder(set, SystemText(GetSystemWindowsDirectoryW), true);
  AddFolder(set, system::GetSpecialFolder(CSIDL_WINDOWS, nullptr, false), true);
  AddFolder(set, SystemText(GetSystemDirectoryW));
  AddFolder(set, SystemText(GetSystemWow64DirectoryW));
  if (!windows.empty()) AddFolder(set, windows + L"\\Sysnative");
  AddFolder(set, system::GetSpecialFolder(CSIDL_SYSTEM, nullptr, false));
  AddFolder(set, system::GetSpecialFolder(CSIDL_SYSTEMX86, nullptr, false));
  AddFolder(set, system::GetSpecialFolder(CSIDL_PROGRAM_FILES, nullptr, false));
  AddFolder(set, system::GetSpecialFolder(CSIDL_PROGRAM_FILESX86, nullptr, false));
  AddFolder(set, PathHelpers::ExpandEnvironment(L"%ProgramW6432%"));
  AddFolder(set, PathHelpers::ExpandEnvironment(L"%ProgramFiles%"));
  AddFolder(set, PathHelpers::ExpandEnvironment(L"%ProgramFiles(x86)%"));
  for (const std::wstring& program_data :
       {system::GetSpecialFolder(CSIDL_COMMON_APPDATA, nullptr, false),
        PathHelpers::ExpandEnvironment(L"%ProgramData%")}) {
    const std::wstring added = AddFolder(set, program_data);
    if (!added.empty()) AddFolder(set, added + L"\\Microsoft", true);
  }
  AddFolder(set, system::GetSpecialFolder(CSIDL_PROFILE, nullptr, false));
  AddFolder(set, PathHelpers::ExpandEnvironment(L"%USERPROFILE%"));
  AddFolder(set, PathHelpers::ExpandEnvironment(L"%ALLUSERSPROFILE%"));
  AddFolder(set, PathHelpers::ExpandEnvironment(L"%PUBLIC%"));
  set.profiles = AddFolder(set, system::QueryProfilesDirectory());
  if (!set.profiles.empty()) set.has_profiles_identity = ReadIdentity(set.profiles, &set.profiles_identity);
  return set;
}

const ProtectedFolders& Protected() {
  static const ProtectedFolders set = BuildProtectedFolders();
  return set;
}

bool IsRefusedByText(const CanonicalPath& path, const ProtectedFolders& set) {
  for (const std::wstring& folder : set.folders) {
    if (SamePath(path.text, folder) || IsBelow(folder, path.text)) return true;
  }
  for (const std::wstring& subtree : set.subtrees) {
    if (IsBelow(path.text, subtree)) return true;
  }
  // Every profile folder lies directly in the profiles folder.
  return !set.profiles.empty() && IsBelow(path.text, set.profiles) &&
         path.text.find(L'\\', set.profiles.size() + 1) == std::wstring::npos;
}

// The same rules by identity: another spelling of a protected folder (an 8.3 name the text could
// not resolve, a link, a mount point, a substituted drive, a share of a local folder) opens the
// same file.
bool IsRefusedByIdentity(const CanonicalPath& path, const ProtectedFolders& set) {
  FileIdentity identity;
  const StringList parents = ParentsOf(path);
  // A share that does not answer would make every step below wait for the network; nothing on
  // it can be deleted either.
  if (path.form == PathForm::kUnc && !parents.empty() && !ReadIdentity(parents.back(), &identity)) return false;
  if (ReadIdentity(path.text, &identity) && (Contains(set.kept, identity) || Contains(set.subtree_roots, identity))) {
    return true;
  }
  for (size_t i = 0; i < parents.size(); ++i) {
    if (!ReadIdentity(parents[i], &identity)) continue;
    if (Contains(set.subtree_roots, identity)) return true;
    if (i == 0 && set.has_profiles_identity && identity == set.profiles_identity) return true;
  }
  return false;
}

bool IsRefusedCanonical(const CanonicalPath& path) {
  if (path.text.empty()) return true;
  if (path.form == PathForm::kUnc) {
    if (SplitString(path.text, L"\\").size() <= 2) return true;  // server or share root
  } else if (path.text.size() <= 2) {
    return true;  // drive root
  }
  const ProtectedFolders& set = Protected();
  return IsRefusedByText(path, set) || IsRefusedByIdentity(path, set);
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

}  // namespace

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

namespace {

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
    if (path.empty() || PathHelpers::IsNamedPipePath(path)) return true;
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
