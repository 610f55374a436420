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
  {
    system::ScopedPrivilege backup(L"SeBackupPrivilege");
    // Read access counts for sharing: a handle with attribute access alone holds nothing.
    handle_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          kNoFollowFlags, nullptr);
    if (handle_ != INVALID_HANDLE_VALUE) {
      held_ = true;
    } else {
      handle_ = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, kNoFollowFlags, nullptr);
    }
  }
  if (handle_ == INVALID_HANDLE_VALUE) {
    error_ = GetLastError();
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
