#pragma once
// A file or directory opened without following a final reparse point, to learn what the name
// really is (a link, a directory, a file with several names) and to hold it while an operation
// works on it by name: the handle is opened without delete sharing, so the item cannot be
// renamed, deleted or replaced by another while it is pinned.
//
// Operations that change an access list, an owner or attributes by name (which follows links)
// check the item through a pin first and keep it pinned around the change.

#include <windows.h>

#include <cstdint>
#include <string>

#include "foundation/sync/templ.h"

namespace utils::filesystem {

class PinnedItem : public templ::INonCopyable {
 public:
  // Opens the item (with SeBackupPrivilege when it refuses plain access, so protected items open
  // too). When it
  // cannot be opened for reading it is opened for its attributes only: it can then still be
  // identified, but is not held (Held() is false).
  explicit PinnedItem(const std::wstring& path);
  ~PinnedItem() override;

  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  // The item's facts were read (they stay after Close).
  bool Known() const { return known_; }
  bool Held() const { return held_; }
  // The Win32 error of the failed open or query; 87 for an empty or named-pipe path.
  DWORD Error() const { return error_; }

  DWORD Attributes() const { return info_.dwFileAttributes; }
  bool IsDirectory() const { return known_ && (info_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
  bool IsReparsePoint() const { return known_ && (info_.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
  // Names of a file; a directory's count means nothing here.
  DWORD LinkCount() const { return info_.nNumberOfLinks; }
  // Known, not a reparse point, and a directory or a file with one name: changing its access
  // list, owner or attributes by name affects this item and nothing else.
  bool IsPlain() const;
  // The same file-system object (volume serial and file index).
  bool SameItem(const PinnedItem& other) const;

  // Lets go of the item; the facts read stay.
  void Close();

 private:
  void OpenHeld(const std::wstring& path);

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DWORD open_error_ = 0;
  bool held_ = false;
  bool known_ = false;
  DWORD error_ = 0;
  BY_HANDLE_FILE_INFORMATION info_{};
};

}  // namespace utils::filesystem
