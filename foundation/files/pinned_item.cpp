#include "foundation/files/pinned_item.h"

#include "foundation/path/path_functions.h"
#include "system/security/privileges.h"

namespace utils::filesystem {
namespace {

constexpr DWORD kNoFollowFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;

}  // namespace

PinnedItem::PinnedItem(const std::wstring& path) {
  if (path.empty() || PathHelpers::IsNamedPipePath(path)) {
    error_ = ERROR_INVALID_PARAMETER;
    return;
  }
  // Most items open as they are; the privilege is switched on (a few calls on the process token)
  // only for one that refuses.
  OpenHeld(path);
  if (handle_ == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    system::ScopedPrivilege backup(L"SeBackupPrivilege");
    OpenHeld(path);
    if (handle_ == INVALID_HANDLE_VALUE) open_error_ = GetLastError();
  } else if (handle_ == INVALID_HANDLE_VALUE) {
    open_error_ = GetLastError();
  }
  if (handle_ == INVALID_HANDLE_VALUE && open_error_ != ERROR_FILE_NOT_FOUND && open_error_ != ERROR_PATH_NOT_FOUND) {
    // Not to be held (another holder's sharing, say), but still to be identified.
    system::ScopedPrivilege backup(L"SeBackupPrivilege");
    handle_ = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, kNoFollowFlags, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) open_error_ = GetLastError();
  }
  if (handle_ == INVALID_HANDLE_VALUE) {
    error_ = open_error_;
    return;
  }
  if (GetFileInformationByHandle(handle_, &info_)) {
    known_ = true;
  } else {
    error_ = GetLastError();
    Close();
    info_ = BY_HANDLE_FILE_INFORMATION{};
  }
}

// Read access counts for sharing: a handle with attribute access alone holds nothing.
void PinnedItem::OpenHeld(const std::wstring& path) {
  handle_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        kNoFollowFlags, nullptr);
  held_ = handle_ != INVALID_HANDLE_VALUE;
}

PinnedItem::~PinnedItem() { Close(); }

bool PinnedItem::IsPlain() const {
  if (!known_ || IsReparsePoint()) return false;
  return IsDirectory() || info_.nNumberOfLinks <= 1;
}

bool PinnedItem::SameItem(const PinnedItem& other) const {
  if (!known_ || !other.known_) return false;
  return info_.dwVolumeSerialNumber == other.info_.dwVolumeSerialNumber &&
         info_.nFileIndexHigh == other.info_.nFileIndexHigh && info_.nFileIndexLow == other.info_.nFileIndexLow;
}

void PinnedItem::Close() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  held_ = false;
}

}  // namespace utils::filesystem
