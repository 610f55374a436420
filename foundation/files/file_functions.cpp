#include "foundation/files/file_functions.h"

#include "foundation/encoding/random.h"
#include "foundation/files/directory_walk.h"
#include "foundation/files/pinned_item.h"
#include "foundation/files/tree_delete.h"
#include "foundation/path/path_functions.h"
#include "system/environment/system_environment.h"
#include "system/security/access_control.h"

namespace utils::filesystem {
namespace {

using PathHelpers::IsNamedPipePath;

void SetError(DWORD* error, DWORD value) {
  if (error) *error = value;
}

// Records GetLastError when the call failed; passes the result on.
bool Checked(BOOL ok, DWORD* error) {
  if (!ok) SetError(error, GetLastError());
  return ok != FALSE;
}

bool Refused(const std::wstring& path, DWORD* error) {
  if (!path.empty() && !IsNamedPipePath(path)) return false;
  SetError(error, ERROR_INVALID_PARAMETER);
  return true;
}

// Access lists and owners are set by name, and a name follows links: only an item that is
// neither a link nor a file with other names is changed, and it stays pinned meanwhile.
template <typename Change>
bool ChangePlainItem(const std::wstring& path, DWORD* error, Change change) {
  if (path.empty()) {
    SetError(error, ERROR_INVALID_PARAMETER);
    return false;
  }
  PinnedItem pin(path);
  if (!pin.Known()) {
    SetError(error, pin.Error());
    return false;
  }
  if (!pin.IsPlain()) {
    SetError(error, ERROR_INVALID_PARAMETER);
    return false;
  }
  DWORD result = change();
  SetError(error, result);
  return result == ERROR_SUCCESS;
}

struct DaclTreeContext {
  bool all_reset = true;
  DWORD last_error = 0;
};

int ResetEntryDacl(const std::wstring& entry_path, const std::wstring&, bool, void* context) {
  DaclTreeContext* tree = static_cast<DaclTreeContext*>(context);
  DWORD error = 0;
  if (!ResetFileDacl(entry_path, &error)) {
    tree->all_reset = false;
    tree->last_error = error;
  }
  return kWalkContinue;
}

// A name for the old target beside it, so that moving it aside stays a rename on its volume.
std::wstring AsideName(const std::wstring& target) { return target + L".cs_" + RandomHexString(8, true); }

// Deletes the old target that a replacing move set aside, once the new item is in its place. A
// read-only file refuses deletion, so that attribute is cleared first (for a file with other names
// only through this name's handle, and put back before it goes). A file that still cannot
// be deleted (a running program, say) is not left behind under its aside name: the new item goes
// back to `from`, the old target back to its name with its attributes, and the move fails with
// the deletion's error. A directory or link is removed as DeletePath removes it, and scheduled
// for deletion at the next restart when that fails.
bool RemoveAside(const std::wstring& from, const std::wstring& target, const std::wstring& aside, DWORD* error) {
  const DWORD attributes = GetPathAttributes(aside);
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (!DeletePath(aside)) DeleteOnReboot(aside);
    return true;
  }
  DWORD delete_error = 0;
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    bool several_names = false;
    {
      PinnedItem pin(aside);
      several_names = pin.Known() && !pin.IsDirectory() && pin.LinkCount() > 1;
    }
    if (several_names) {
      // The attribute belongs to every name of the file: the others keep it.
      if (RemoveReadOnlySharedName(aside, &delete_error)) return true;
    } else {
      const DWORD writable = attributes & ~FILE_ATTRIBUTE_READONLY;
      SetPathAttributes(aside, writable ? writable : FILE_ATTRIBUTE_NORMAL);
    }
  }
  if (delete_error == 0 && DeleteFilePath(aside, &delete_error)) return true;
  if (!MoveFileW(target.c_str(), from.c_str())) {
    // The new item cannot leave again; the old one goes at the next restart where that is allowed.
    DeleteOnReboot(aside);
    return true;
  }
  if (MoveFileW(aside.c_str(), target.c_str())) SetPathAttributes(target, attributes);
  SetError(error, delete_error);
  return false;
}

}  // namespace

DWORD GetPathAttributes(const std::wstring& path, DWORD* error) {
  if (IsNamedPipePath(path)) {
    SetError(error, ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) SetError(error, GetLastError());
  return attributes;
}

bool PathHasAttributes(const std::wstring& path) { return GetPathAttributes(path) != INVALID_FILE_ATTRIBUTES; }

bool FileExists(const std::wstring& path) {
  DWORD attributes = GetPathAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::wstring& path) {
  DWORD attributes = GetPathAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsReparsePoint(const std::wstring& path) {
  DWORD attributes = GetPathAttributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

uint64_t GetPathFileSize(const std::wstring& path) {
  if (IsNamedPipePath(path)) return 0;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return 0;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool CreateNewFile(const std::wstring& path, DWORD* error) {
  if (Refused(path, error)) return false;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    SetError(error, GetLastError());
    return false;
  }
  CloseHandle(file);
  SetError(error, ERROR_SUCCESS);
  return true;
}

std::wstring CreateTempFile() {
  try {
    std::wstring folder = system::QueryTempPath();
    if (folder.empty()) folder = L".";
    wchar_t name[MAX_PATH] = {};
    if (GetTempFileNameW(folder.c_str(), L"cs_", 0, name) == 0) return std::wstring();
    name[MAX_PATH - 1] = L'\0';
    return name;
  } catch (...) {
    return std::wstring();
  }
}

std::wstring MakeTempFileName() {
  std::wstring name = CreateTempFile();
  if (!name.empty()) DeletePath(name);
  return name;
}

bool MakeDirectory(const std::wstring& path, DWORD* error) {
  if (Refused(path, error)) return false;
  return Checked(CreateDirectoryW(path.c_str(), nullptr), error);
}

bool CreateDirectoryTree(const std::wstring& path, DWORD* error) {
  if (Refused(path, error)) return false;
  try {
    // A UNC path starts below its share: the server and share are not folders to create.
    size_t first_level = 0;
    if (PathHelpers::IsUncPath(path)) {
      size_t server_end = path.find(L'\\', 2);
      first_level = server_end == std::wstring::npos ? path.size() : path.find(L'\\', server_end + 1);
      if (first_level == std::wstring::npos) first_level = path.size();
    }
    size_t position = 0;
    while (true) {
      size_t separator = path.find(L'\\', position);
      const bool last = separator == std::wstring::npos;
      const std::wstring level = last ? path : path.substr(0, separator);
      if (!level.empty() && (last || separator > first_level) && !DirectoryExists(level)) {
        DWORD level_error = 0;
        if (!MakeDirectory(level, &level_error)) {
          // Created by another meanwhile is fine; a file of that name is not.
          if (level_error != ERROR_ALREADY_EXISTS || !DirectoryExists(level)) {
            SetError(error, level_error);
            return false;
          }
        }
      }
      if (last) return true;
      position = separator + 1;
    }
  } catch (...) {
    SetError(error, ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

bool RemoveEmptyDirectory(const std::wstring& path, DWORD* error) {
  if (Refused(path, error)) return false;
  return Checked(RemoveDirectoryW(path.c_str()), error);
}

bool DeleteFilePath(const std::wstring& path, DWORD* error) {
  if (Refused(path, error)) return false;
  return Checked(DeleteFileW(path.c_str()), error);
}

bool MoveOnReboot(const std::wstring& from, const std::wstring& to, DWORD* error) {
  if (Refused(from, error)) return false;
  if (to.empty()) return Checked(MoveFileExW(from.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT), error);
  return Checked(
      MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT), error);
}

bool DeleteOnReboot(const std::wstring& path, DWORD* error) { return MoveOnReboot(path, std::wstring(), error); }

bool MovePath(const std::wstring& from, const std::wstring& to, std::wstring* new_path, bool replace, DWORD* error) {
  if (Refused(from, error) || Refused(to, error)) return false;
  try {
    // A bare name renames the item inside its own folder; it never means the current directory.
    std::wstring target = to;
    if (PathHelpers::ExtractFileName(to) == to) {
      target = PathHelpers::JoinPath(PathHelpers::GetParentDirectory(from), to);
      if (target.empty()) {
        SetError(error, ERROR_INVALID_PARAMETER);
        return false;
      }
    }

    std::wstring aside;
    if (replace && PathHasAttributes(target)) {
      PinnedItem source_item(from);
      PinnedItem target_item(target);
      // The same item under another spelling (a change of case): a plain rename.
      const bool same = source_item.SameItem(target_item);
      const bool target_is_directory = target_item.IsDirectory() && !target_item.IsReparsePoint();
      source_item.Close();
      target_item.Close();
      if (!same) {
        if (target_is_directory && IsRefusedTreePath(target)) {
          SetError(error, ERROR_INVALID_PARAMETER);
          return false;
        }
        DWORD aside_error = 0;
        for (int attempt = 0; attempt < 5; ++attempt) {
          aside = AsideName(target);
          if (MoveFileW(target.c_str(), aside.c_str())) break;
          aside_error = GetLastError();
          aside.clear();
          if (aside_error != ERROR_ALREADY_EXISTS && aside_error != ERROR_FILE_EXISTS) break;
        }
        if (aside.empty()) {
          SetError(error, aside_error);
          return false;
        }
      }
    }

    if (!MoveFileW(from.c_str(), target.c_str())) {
      DWORD move_error = GetLastError();
      // Nothing is lost: the old target goes back where it was.
      if (!aside.empty()) MoveFileW(aside.c_str(), target.c_str());
      SetError(error, move_error);
      return false;
    }
    if (!aside.empty() && !RemoveAside(from, target, aside, error)) return false;
    if (new_path) *new_path = target;
    return true;
  } catch (...) {
    SetError(error, ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
}

bool SetPathAttributes(const std::wstring& path, DWORD attributes, DWORD* error) {
  if (Refused(path, error)) return false;
  return Checked(SetFileAttributesW(path.c_str(), attributes), error);
}

bool ResetAttributes(const std::wstring& path, DWORD* error) {
  DWORD attributes = GetPathAttributes(path, error);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  DWORD reset = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) reset |= FILE_ATTRIBUTE_REPARSE_POINT;
  return SetPathAttributes(path, reset, error);
}

bool ResetFileDacl(const std::wstring& path, DWORD* error) {
  return ChangePlainItem(path, error, [&] { return system::ResetFileObjectDacl(path); });
}

bool TakePathOwnership(const std::wstring& path, DWORD* error) {
  return ChangePlainItem(path, error, [&] { return system::TakeFileOwnership(path); });
}

bool ResetDaclTree(const std::wstring& directory, bool recurse, int32_t maximum_depth, DWORD* error) {
  if (directory.empty()) {
    SetError(error, ERROR_INVALID_PARAMETER);
    return false;
  }
  // A top that is a link is not walked: the walk would reset its target's entries. It stays
  // pinned while its entries are reset.
  PinnedItem top(directory);
  if (!top.Known()) {
    SetError(error, top.Error());
    return false;
  }
  if (!top.IsPlain()) {
    SetError(error, ERROR_INVALID_PARAMETER);
    return false;
  }
  DaclTreeContext context;
  DWORD top_error = 0;
  if (!ResetFileDacl(directory, &top_error)) {
    context.all_reset = false;
    context.last_error = top_error;
  }
  SetError(error, top_error);
  // Entries are reset as the walk lists them.
  DWORD walk_error = 0;
  EnumerateDirectory(directory, recurse, maximum_depth, true, true, nullptr, ResetEntryDacl, &context, &walk_error);
  if (!context.all_reset) SetError(error, context.last_error);
  return context.all_reset;
}

}  // namespace utils::filesystem
