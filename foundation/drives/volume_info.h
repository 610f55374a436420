#pragma once
// A C-style description of one mounted volume, filled and freed by free functions, with the
// FAT boot-sector reader that tells FAT12, FAT16 and FAT32 apart.

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "foundation/drives/drive_names.h"

namespace utils {
namespace filesystem {

// All fields 0 or null when cleared. The three strings are separate LocalAlloc allocations
// owned by the block (FreeVolumeInfoBlock releases them).
struct VolumeInfoBlock {
  HANDLE volume_handle;       // opened on the GUID name; null or INVALID_HANDLE_VALUE when not open
  uint64_t first_data_byte;   // byte offset of a FAT volume's data area
  wchar_t* volume_path;       // mount point, e.g. C:\ .
  wchar_t* volume_guid_name;  // \\?\Volume{...} without the final backslash
  wchar_t* label;             // null when the volume has no label
  uint32_t serial_number;
  int32_t drive_number;  // 0 for A through 25 for Z, -1 otherwise
  uint32_t drive_type;   // GetDriveTypeW
  uint32_t sectors_per_cluster;
  uint32_t bytes_per_sector;
  uint32_t bytes_per_cluster;
  uint32_t total_clusters;
  uint32_t free_clusters;
  uint32_t used_clusters;
  int32_t file_system;  // FileSystemType
  uint32_t file_system_flags;
};

// Fills the block for the volume that holds the path (mount point, GUID name, sizes, label,
// serial, file system) and opens the volume. False with the thread's last error (87 for a missing
// path or an unusable block, 14 when a copy cannot be allocated, else the failing call's error);
// what was filled so far stays in the block. The last error is 0 on success.
bool FillVolumeInfoBlock(const wchar_t* path, VolumeInfoBlock* block);

// Reads the first sector of a FAT volume through the block's handle: sets the first data byte
// and the FAT file-system code from the block's cluster count. Errors: 487 block not readable,
// 87 file system already set, 6 no handle, 13 not a sound FAT boot sector.
bool ReadFatBootSector(VolumeInfoBlock* block);

// Releases the strings and the handle and clears the block (nothing for an unreadable block).
void FreeVolumeInfoBlock(VolumeInfoBlock* block);

// Tests a FAT boot sector and computes the byte offset of its data area. 0 when sound, else 13
// (ERROR_INVALID_DATA): a missing 0xAA55 signature or jump instruction, no sectors per FAT, bytes
// per sector not a power of two from 512 to 4096, sectors per cluster not a power of two.
uint32_t ParseFatBootSector(const uint8_t* sector, size_t size, uint64_t* first_data_byte);

// FAT12 up to 4084 clusters, FAT16 up to 65524, FAT32 above.
FileSystemType FatTypeFromClusters(uint32_t total_clusters);

}  // namespace filesystem
}  // namespace utils
