#include "foundation/files/tree_delete.h"


#include <algorithm>
#include <memory>
#include <new>

#include "foundation/files/delete_refusal.h"
#include "foundation/files/directory_walk.h"
#include "foundation/files/file_functions.h"
#include "foundation/files/path_form.h"
#include "foundation/files/pinned_item.h"
#include "foundation/files/reparse_point.h"
#include "foundation/path/path_functions.h"
#include "foundation/text/wide_text.h"

namespace utils::filesystem {
namespace {

void SetError(DWORD* error, DWORD value) {
  if (error) *error = value;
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
  if (!NormalizeDeletePath(text, &directory, error) || IsRefusedDeleteTarget(directory, error)) return false;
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
