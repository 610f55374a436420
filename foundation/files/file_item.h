#pragma once
// One path with a cached existence state, the Win32 error of its last failed operation and its
// reparse details: the unit on which callers delete, create a directory and test existence.

#include <windows.h>

#include <cstdint>
#include <string>

#include "foundation/files/reparse_point.h"
#include "foundation/files/tree_delete.h"
#include "foundation/path/path_info.h"

namespace utils::filesystem {

enum ExistenceState : uint32_t {
  kExistenceUnset = 0,
  kExistencePresent = 1,
  kExistenceAbsent = 2,
};

struct FileItem {
  explicit FileItem(const std::wstring& text);

  // The short path when there is one, else the qualified path: every operation works on it.
  std::wstring GetPath() const;
  bool IsFile() const;
  bool IsDirectory() const;
  // Asks the file system the first time, and again when refresh is true.
  bool Exists(bool refresh = false);
  // DeletePath on the item; last_error gets its error.
  bool Delete(bool reparse_data_only = false, DeleteCallback callback = nullptr, void* context = nullptr);
  // One level, with default security; resets the state on success.
  bool CreateDirectory();
  void ResetState();

  PathInfo path;
  uint32_t existence = kExistenceUnset;
  DWORD last_error = 0;
  ReparsePoint reparse;  // not read
};

}  // namespace utils::filesystem
