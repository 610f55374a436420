#pragma once
// Reparse points: the link data of junctions, mount points and symbolic links, read from the
// item itself (never its target) and deleted so that the item becomes an ordinary empty
// directory or file again. Nothing here logs or throws.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace utils::filesystem {

constexpr uint32_t kReparseTagSymlink = 0xA000000C;     // IO_REPARSE_TAG_SYMLINK
constexpr uint32_t kReparseTagMountPoint = 0xA0000003;  // IO_REPARSE_TAG_MOUNT_POINT (junctions too)
constexpr size_t kReparseBufferSize = 0x4000;           // the largest reparse data buffer

// What a reparse data buffer says.
struct ReparseData {
  uint32_t tag = 0;
  std::wstring substitute_name;  // the target as the file system stores it ("\??\C:\...")
  std::wstring print_name;       // the target as shown to users
};

// Reads the REPARSE_DATA_BUFFER layout from the first `size` bytes of `buffer`: the tag from the
// first word; for a symbolic link or a mount point the two names (each up to a NUL). A name
// whose offset and length do not lie inside the data stays empty. False when the buffer is too
// short for the header or a name lies outside it (the tag is still set when it was there).
bool ParseReparseData(const void* buffer, size_t size, ReparseData* data);

// FSCTL_DELETE_REPARSE_POINT with the tag; the item must be openable for writing without
// sharing. The Win32 error goes to *error on failure.
bool DeleteReparseData(const std::wstring& path, uint32_t tag, DWORD* error = nullptr);

class ReparsePoint {
 public:
  // An empty record that has read nothing.
  ReparsePoint() = default;
  // Stores the path and reads its reparse data.
  explicit ReparsePoint(const std::wstring& path);

  // FSCTL_GET_REPARSE_POINT on the item opened without following it, with SeBackupPrivilege
  // switched on around the read.
  bool Read();
  // Deletes the reparse data that was read; false (last_error set) when nothing was read.
  bool Delete();
  // Clears tag, last error and the read flag.
  void Clear();

  std::wstring path;
  std::wstring substitute_name;
  std::wstring print_name;
  uint32_t tag = 0;
  DWORD last_error = 0;
  bool read = false;
};

}  // namespace utils::filesystem
