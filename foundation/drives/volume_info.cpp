#include "foundation/drives/volume_info.h"

#include <shlwapi.h>

#include <cstring>

#include "foundation/buffer/guarded_memory.h"

namespace utils {
namespace filesystem {

namespace {

constexpr DWORD kPathChars = 261;
constexpr DWORD kNameChars = 130;
constexpr size_t kBootSectorSize = 512;
constexpr DWORD kLargestSector = 4096;

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

bool FailWithLastError() {
  DWORD error = GetLastError();
  return Fail(error != 0 ? error : ERROR_GEN_FAILURE);
}

bool IsReadable(const VolumeInfoBlock* block) {
  VolumeInfoBlock copy;
  return block != nullptr && GuardedCopy(&copy, block, sizeof(copy));
}

uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Dword(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

bool HasSizes(UINT drive_type) {
  // Removable and RAM-disk volumes need their cluster counts too: FAT12/16/32 is told from them.
  return drive_type == DRIVE_REMOVABLE || drive_type == DRIVE_FIXED || drive_type == DRIVE_REMOTE ||
         drive_type == DRIVE_RAMDISK || drive_type > DRIVE_RAMDISK;
}

}  // namespace

uint32_t ParseFatBootSector(const uint8_t* sector, size_t size, uint64_t* first_data_byte) {
  if (first_data_byte != nullptr) *first_data_byte = 0;
  if (sector == nullptr || size < kBootSectorSize) return ERROR_INVALID_DATA;
  if (Word(sector + 510) != 0xAA55) return ERROR_INVALID_DATA;
  if (!((sector[0] == 0xEB && sector[2] == 0x90) || sector[0] == 0xE9)) return ERROR_INVALID_DATA;
  uint32_t sectors_per_fat = Word(sector + 22);
  if (sectors_per_fat == 0) sectors_per_fat = Dword(sector + 36);
  if (sectors_per_fat == 0) return ERROR_INVALID_DATA;
  const uint32_t bytes_per_sector = Word(sector + 11);
  const uint32_t sectors_per_cluster = sector[13];
  if (!IsPowerOfTwo(bytes_per_sector) || bytes_per_sector < 512 || bytes_per_sector > 4096) {
    return ERROR_INVALID_DATA;
  }
  if (!IsPowerOfTwo(sectors_per_cluster)) return ERROR_INVALID_DATA;
  const uint64_t reserved = Word(sector + 14);
  const uint64_t fats = sector[16];
  const uint64_t root_entries = Word(sector + 17);
  const uint64_t b = bytes_per_sector;
  const uint64_t root_sectors = (root_entries * 32 + b - 1) / b;
  if (first_data_byte != nullptr) {
    *first_data_byte = (root_sectors + static_cast<uint64_t>(sectors_per_fat) * fats + reserved) * b;
  }
  return 0;
}

FileSystemType FatTypeFromClusters(uint32_t total_clusters) {
  if (total_clusters <= 4084) return kFileSystemFat12;
  if (total_clusters <= 65524) return kFileSystemFat16;
  return kFileSystemFat32;
}

bool ReadFatBootSector(VolumeInfoBlock* block) {
  if (!IsReadable(block)) return Fail(ERROR_INVALID_ADDRESS);
  if (block->file_system != kFileSystemUnknown) return Fail(ERROR_INVALID_PARAMETER);
  if (block->volume_handle == nullptr || block->volume_handle == INVALID_HANDLE_VALUE) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  block->first_data_byte = 0;

  // The volume is open without buffering: reads must be whole sectors into an aligned buffer.
  // Page-aligned memory and read sizes of 512 up to 4096 bytes cover every sector size.
  void* buffer = VirtualAlloc(nullptr, kLargestSector, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (buffer == nullptr) return FailWithLastError();
  DWORD read = 0;
  DWORD error = ERROR_HANDLE_EOF;
  bool have_sector = false;
  for (DWORD chunk = 512; chunk <= kLargestSector && !have_sector; chunk *= 2) {
    LARGE_INTEGER start;
    start.QuadPart = 0;
    if (!SetFilePointerEx(block->volume_handle, start, nullptr, FILE_BEGIN)) {
      error = GetLastError();
      break;
    }
    read = 0;
    if (ReadFile(block->volume_handle, buffer, chunk, &read, nullptr)) {
      if (read >= kBootSectorSize) have_sector = true;
      else error = ERROR_HANDLE_EOF;
    } else {
      error = GetLastError();
    }
  }
  uint32_t parsed = ERROR_INVALID_DATA;
  uint64_t first_data_byte = 0;
  if (have_sector) parsed = ParseFatBootSector(static_cast<const uint8_t*>(buffer), read, &first_data_byte);
  VirtualFree(buffer, 0, MEM_RELEASE);
  if (!have_sector) return Fail(error != 0 ? error : ERROR_HANDLE_EOF);
  if (parsed != 0) return Fail(parsed);

  block->first_data_byte = first_data_byte;
  block->file_system = FatTypeFromClusters(block->total_clusters);
  SetLastError(0);
  return true;
}

bool FillVolumeInfoBlock(const wchar_t* path, VolumeInfoBlock* block) {
  if (path == nullptr || path[0] == L'\0') return Fail(ERROR_INVALID_PARAMETER);
  if (!IsReadable(block) || !GuardedZero(block, sizeof(*block))) return Fail(ERROR_INVALID_PARAMETER);
  block->drive_number = -1;

  wchar_t buffer[kPathChars] = {0};
  if (!GetVolumePathNameW(path, buffer, kPathChars)) return FailWithLastError();
  block->volume_path = StrDupW(buffer);
  if (block->volume_path == nullptr) return Fail(ERROR_OUTOFMEMORY);
  block->drive_number = PathGetDriveNumberW(block->volume_path);
  block->drive_type = GetDriveTypeW(block->volume_path);

  std::memset(buffer, 0, sizeof(buffer));
  if (!GetVolumeNameForVolumeMountPointW(block->volume_path, buffer, kPathChars)) return FailWithLastError();
  size_t length = wcsnlen(buffer, kPathChars);
  if (length >= kPathChars) return Fail(ERROR_INVALID_PARAMETER);
  if (length > 0 && buffer[length - 1] == L'\\') buffer[length - 1] = L'\0';
  block->volume_guid_name = StrDupW(buffer);
  if (block->volume_guid_name == nullptr) return Fail(ERROR_OUTOFMEMORY);

  if (HasSizes(block->drive_type)) {
    DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, total_clusters = 0;
    if (!GetDiskFreeSpaceW(block->volume_path, &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                           &total_clusters)) {
      return FailWithLastError();
    }
    block->sectors_per_cluster = sectors_per_cluster;
    block->bytes_per_sector = bytes_per_sector;
    block->free_clusters = free_clusters;
    block->total_clusters = total_clusters;
  }
  block->bytes_per_cluster = block->bytes_per_sector * block->sectors_per_cluster;
  block->used_clusters = block->total_clusters - block->free_clusters;

  wchar_t label[kNameChars] = {0};
  wchar_t file_system[kNameChars] = {0};
  DWORD serial = 0, max_component = 0, flags = 0;
  if (!GetVolumeInformationW(block->volume_path, label, kNameChars, &serial, &max_component, &flags, file_system,
                             kNameChars)) {
    return FailWithLastError();
  }
  label[kNameChars - 1] = L'\0';
  file_system[kNameChars - 1] = L'\0';
  if (label[0] != L'\0') {
    block->label = StrDupW(label);
    if (block->label == nullptr) return Fail(ERROR_OUTOFMEMORY);
  }
  block->serial_number = serial;
  block->file_system_flags = flags;

  block->volume_handle = CreateFileW(block->volume_guid_name, GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_NO_BUFFERING, nullptr);
  if (block->volume_handle == INVALID_HANDLE_VALUE) return FailWithLastError();

  if (StrCmpIW(file_system, L"NTFS") == 0) {
    block->file_system = kFileSystemNtfs;
  } else if (StrCmpIW(file_system, L"FAT") == 0 || StrCmpIW(file_system, L"FAT32") == 0) {
    if (!ReadFatBootSector(block)) return false;
  } else if (StrCmpIW(file_system, L"exFAT") == 0) {
    block->file_system = kFileSystemExFat;
  } else if (StrCmpIW(file_system, L"HPFS") == 0) {
    block->file_system = kFileSystemHpfs;
  } else if (StrCmpIW(file_system, L"CDFS") == 0) {
    block->file_system = kFileSystemCdfs;
  }
  SetLastError(0);
  return true;
}

void FreeVolumeInfoBlock(VolumeInfoBlock* block) {
  if (!IsReadable(block)) return;
  if (block->volume_path != nullptr) LocalFree(block->volume_path);
  if (block->volume_guid_name != nullptr) LocalFree(block->volume_guid_name);
  if (block->label != nullptr) LocalFree(block->label);
  if (block->volume_handle != nullptr && block->volume_handle != INVALID_HANDLE_VALUE) {
    CloseHandle(block->volume_handle);
  }
  std::memset(block, 0, sizeof(*block));
  SetLastError(0);
}

}  // namespace filesystem
}  // namespace utils
