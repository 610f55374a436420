#include "foundation/files/tree_delete.h"


#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "foundation/files/delete_refusal.h"
#include "foundation/files/directory_walk.h"
#include "foundation/files/file_functions.h"
#include "foundation/files/path_form.h"
#include "foundation/files/pinned_item.h"
#include "foundation/files/reparse_point.h"
#include "foundation/path/path_functions.h"
#include "foundation/text/wide_text.h"
#include "system/security/privileges.h"

namespace utils::filesystem {
namespace {

void SetError(DWORD* error, DWORD value) {
  if (error) *error = value;
}

// --- Deleting -----------------------------------------------------------------------------------

// A folder whose removal waits for the restart: scheduled once the walk is done, deepest first
// and after every file, so that each is empty by the time its turn comes.
struct PendingFolder {
  std::wstring path;
  size_t result_index;  // its entry in the caller's list; npos without a list
};

struct TreeContext {
  DeleteResultList* results;
  DeleteCallback callback;
  void* context;
  std::vector<PendingFolder> pending;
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

// Removes one entry; `attributes` are the ones the walk's listing gave. True when the entry's
// removal is left for the restart but not scheduled yet (a folder).
bool DeleteEntry(const std::wstring& path, bool walked_as_directory, DWORD attributes, DeleteResult* result) {
  bool is_directory = walked_as_directory || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // A link: its data goes, never its target; then the emptied item as what it now is.
    ReparsePoint link(path);
    if (!link.Delete()) {
      result->error = link.last_error;
      result->state = kDeleteFailed;
      return false;
    }
    attributes = GetPathAttributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES) is_directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

  DWORD error = 0;
  if (RemoveEntry(path, is_directory, &error)) {
    result->state = kDeleteDone;
    return false;
  }
  if (IsGone(error)) {
    // Someone else removed it meanwhile.
    result->error = error;
    result->state = kDeleteDone;
    return false;
  }
  // The error stays that of the last removal call that failed.
  result->error = error;
  if (TakeOver(path)) {
    if (RemoveEntry(path, is_directory, &error)) {
      result->state = kDeleteDone;
      return false;
    }
    result->error = error;
  } else if (!is_directory) {
    if (RemoveReadOnlySharedName(path, &error)) {
      result->state = kDeleteDone;
      return false;
    }
    result->error = error;
  }
  result->state = kDeleteAtRestart;
  if (is_directory) return true;
  if (!DeleteOnReboot(path)) result->state = kDeleteFailed;
  return false;
}

int DeleteTreeEntry(const std::wstring& entry_path, const std::wstring& entry_name, bool is_directory,
                    DWORD attributes, void* context) {
  TreeContext* tree = static_cast<TreeContext*>(context);
  DeleteResult result;
  result.path = entry_path;
  if (DeleteEntry(entry_path, is_directory, attributes, &result)) {
    tree->pending.push_back({entry_path, tree->results ? tree->results->size() : std::wstring::npos});
  }
  if (tree->results) tree->results->push_back(result);
  if (!tree->callback) return kWalkContinue;
  return tree->callback(result, entry_name, is_directory, tree->context);
}

size_t Depth(const std::wstring& path) { return std::count(path.begin(), path.end(), L'\\'); }

// Schedules the folders left for the restart, deepest first (files were scheduled as they came).
void SchedulePendingFolders(TreeContext& tree) {
  std::stable_sort(tree.pending.begin(), tree.pending.end(),
                   [](const PendingFolder& a, const PendingFolder& b) { return Depth(a.path) > Depth(b.path); });
  for (const PendingFolder& folder : tree.pending) {
    if (DeleteOnReboot(folder.path)) continue;
    if (tree.results && folder.result_index < tree.results->size()) {
      (*tree.results)[folder.result_index].state = kDeleteFailed;
    }
  }
}

// Closes a handle on every way out, a thrown memory failure included.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() { Close(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE Get() const { return handle_; }
  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

// Holds every parent of a folder without delete sharing, so that none of them can be renamed or
// replaced by a link while the folder's contents are deleted through its path.
class PinnedParents {
 public:
  explicit PinnedParents(const std::wstring& path) {
    std::wstring parent = path;
    for (;;) {
      const size_t slash = parent.find_last_of(L'\\');
      if (slash == std::wstring::npos || slash < 3) break;
      parent.resize(slash);
      if (parent.size() >= 2 && parent[0] == L'\\' && parent[1] == L'\\' && Depth(parent) <= 3) break;  // the share
      HANDLE handle = CreateFileW(parent.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
      if (handle != INVALID_HANDLE_VALUE) handles_.push_back(handle);
    }
  }
  ~PinnedParents() {
    for (HANDLE handle : handles_) CloseHandle(handle);
  }
  PinnedParents(const PinnedParents&) = delete;
  PinnedParents& operator=(const PinnedParents&) = delete;

 private:
  std::vector<HANDLE> handles_;
};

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
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && IsRefusedDeleteTarget(path, error)) return false;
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
  std::wstring normalized;
  return !NormalizeDeletePath(path, &normalized) || IsRefusedDeleteTarget(normalized);
}

bool DeletePath(const std::wstring& text, bool reparse_data_only, DeleteCallback callback, void* context,
                DWORD* error) {
  std::wstring path;
  if (!NormalizeDeletePath(text, &path, error)) return false;
  try {
    return DeletePathAt(path, reparse_data_only, callback, context, error, 0);
  } catch (...) {
    SetError(error, ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

bool DeleteTree(const std::wstring& text, DeleteResultList* results, DeleteCallback callback, void* context,
                DWORD* error) {
  std::wstring directory;
  if (!NormalizeDeletePath(text, &directory, error)) return false;
  try {
    // The top is opened once, without following a link and without delete sharing: while it is
    // held it can be neither renamed nor replaced, so the folder judged is the folder emptied. (It
    // holds no delete access itself: the system's own listing of the folder must still open it.)
    HANDLE opened = INVALID_HANDLE_VALUE;
    DWORD open_error = 0;
    {
      system::ScopedPrivilege backup(L"SeBackupPrivilege");
      opened = CreateFileW(directory.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (opened == INVALID_HANDLE_VALUE) {
        // Not held, but still judged by what it is.
        opened = CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (opened == INVALID_HANDLE_VALUE) open_error = GetLastError();
      }
    }
    OwnedHandle top(opened);
    if (top.Get() == INVALID_HANDLE_VALUE) {
      // A missing folder is still refused by its text and the folders above it.
      if (IsRefusedDeleteTarget(directory, error)) return false;
      SetError(error, open_error);
      return false;
    }
    std::wstring final_path;
    BY_HANDLE_FILE_INFORMATION information = {};
    if (IsRefusedOpenedItem(top.Get(), L"", directory, &final_path, error)) return false;
    if (!GetFileInformationByHandle(top.Get(), &information)) {
      SetError(error, GetLastError());
      return false;
    }
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // A link at the top goes as a link.
      top.Close();
      if (!RemoveLink(final_path, error)) return false;
      return RemoveEmptyDirectory(final_path, error);
    }
    if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      SetError(error, ERROR_DIRECTORY);
      return false;
    }

    // The contents go through the final path: it names this very folder, whatever drives and
    // links the caller's spelling went through, and none of its parents can change meanwhile.
    PinnedParents parents(final_path);
    TreeContext tree{results, callback, context, {}};
    const bool walked = EnumerateDirectoryEntries(final_path, true, kUnlimitedDepth, true, true, nullptr, nullptr,
                                                  DeleteTreeEntry, &tree, 0, error);
    top.Close();
    // Only an empty folder or a link goes by this name now, whatever took its place meanwhile.
    DWORD removal_error = 0;
    const bool removed = RemoveEmptyDirectory(final_path, &removal_error);
    if (!removed) {
      SetError(error, removal_error);
      // Unless the caller stopped the walk, what is left goes at the restart, the folder itself
      // after its contents.
      if (walked && !IsGone(removal_error)) {
        DeleteResult result;
        result.path = final_path;
        result.error = removal_error;
        result.state = kDeleteAtRestart;
        tree.pending.push_back({final_path, results ? results->size() : std::wstring::npos});
        if (results) results->push_back(result);
      }
    }
    SchedulePendingFolders(tree);
    return walked && removed;
  } catch (...) {
    SetError(error, ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

}  // namespace utils::filesystem
