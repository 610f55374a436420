#include "foundation/files/reparse_point.h"

#include <winioctl.h>

#include <cstring>
#include <memory>
#include <new>

#include "foundation/text/wide_text.h"
#include "system/security/privileges.h"

namespace utils::filesystem {
namespace {

constexpr DWORD kNoFollowFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
constexpr size_t kHeaderSize = 8;           // tag, data length, reserved
constexpr size_t kGuidHeaderSize = 24;      // tag, data length, reserved, GUID
constexpr size_t kMountPointPathBuffer = 16;
constexpr size_t kSymlinkPathBuffer = 20;   // after the symbolic link's 32-bit flags

uint16_t ReadWord(const unsigned char* bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

uint32_t ReadDword(const unsigned char* bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<uint32_t>(bytes[offset + 2]) << 16) | (static_cast<uint32_t>(bytes[offset + 3]) << 24);
}

// The name at path buffer + offset, when it lies inside the data; the data comes from the
// file system of whoever made the link, so every offset is checked.
bool ReadName(const unsigned char* bytes, size_t end, size_t path_buffer, uint16_t offset, uint16_t length,
              std::wstring* name) {
  name->clear();
  if (length == 0) return true;
  if (length % 2 != 0) return false;
  size_t start = path_buffer + offset;
  if (start > end || length > end - start) return false;
  *name = BytesToString(bytes + start, length, kBytesUtf16);
  return true;
}

HANDLE OpenWithoutFollowing(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, 0, nullptr, OPEN_EXISTING, kNoFollowFlags, nullptr);
}

}  // namespace

bool ParseReparseData(const void* buffer, size_t size, ReparseData* data) {
  if (!data) return false;
  *data = ReparseData{};
  if (!buffer || size < 4) return false;
  const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
  data->tag = ReadDword(bytes, 0);
  if (size < kHeaderSize) return false;

  size_t path_buffer = 0;
  if (data->tag == kReparseTagSymlink) {
    path_buffer = kSymlinkPathBuffer;
  } else if (data->tag == kReparseTagMountPoint) {
    path_buffer = kMountPointPathBuffer;
  } else {
    return true;
  }
  // The data may not reach past what the header says it holds, nor past the bytes at hand.
  size_t end = kHeaderSize + ReadWord(bytes, 4);
  if (end > size) end = size;
  if (end < path_buffer) return false;

  bool substitute_ok = ReadName(bytes, end, path_buffer, ReadWord(bytes, 8), ReadWord(bytes, 10),
                                &data->substitute_name);
  bool print_ok = ReadName(bytes, end, path_buffer, ReadWord(bytes, 12), ReadWord(bytes, 14), &data->print_name);
  return substitute_ok && print_ok;
}

bool DeleteReparseData(const std::wstring& path, uint32_t tag, DWORD* error) {
  HANDLE handle = OpenWithoutFollowing(path, GENERIC_READ | GENERIC_WRITE);
  if (handle == INVALID_HANDLE_VALUE) {
    if (error) *error = GetLastError();
    return false;
  }
  unsigned char header[kGuidHeaderSize] = {};
  std::memcpy(header, &tag, sizeof(tag));
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(handle, FSCTL_DELETE_REPARSE_POINT, header, kGuidHeaderSize, nullptr, 0, &returned,
                            nullptr);
  DWORD last = ok ? 0 : GetLastError();
  if (!ok && last == ERROR_INVALID_REPARSE_DATA) {
    // Some file systems take only the short header for their own tags.
    ok = DeviceIoControl(handle, FSCTL_DELETE_REPARSE_POINT, header, kHeaderSize, nullptr, 0, &returned, nullptr);
    if (!ok) last = GetLastError();
  }
  CloseHandle(handle);
  if (!ok && error) *error = last;
  return ok != FALSE;
}

ReparsePoint::ReparsePoint(const std::wstring& item_path) : path(item_path) {
  Clear();
  Read();
}

void ReparsePoint::Clear() {
  tag = 0;
  last_error = 0;
  read = false;
}

bool ReparsePoint::Read() {
  system::ScopedPrivilege backup(L"SeBackupPrivilege");
  HANDLE handle = OpenWithoutFollowing(path, GENERIC_READ);
  if (handle == INVALID_HANDLE_VALUE) {
    last_error = GetLastError();
    return false;
  }
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kReparseBufferSize]());
  if (!buffer) {
    CloseHandle(handle);
    last_error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  DWORD returned = 0;
  if (!DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.get(), kReparseBufferSize, &returned,
                       nullptr)) {
    last_error = GetLastError();
    CloseHandle(handle);
    return false;
  }
  CloseHandle(handle);
  read = true;
  try {
    ReparseData data;
    ParseReparseData(buffer.get(), returned, &data);
    tag = data.tag;
    substitute_name = data.substitute_name;
    print_name = data.print_name;
  } catch (...) {
    last_error = ERROR_NOT_ENOUGH_MEMORY;
  }
  return true;
}

bool ReparsePoint::Delete() {
  if (!read) {
    if (last_error == 0) last_error = ERROR_NOT_A_REPARSE_POINT;
    return false;
  }
  DWORD error = 0;
  if (DeleteReparseData(path, tag, &error)) return true;
  last_error = error;
  return false;
}

}  // namespace utils::filesystem
