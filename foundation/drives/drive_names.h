#pragma once
// Texts for storage: sizes in decimal units, file-system codes and partition types.

#include <windows.h>

#include <cstdint>
#include <string>

namespace utils {
namespace filesystem {

// File-system codes of volumes.
enum FileSystemType : int32_t {
  kFileSystemUnknown = 0,  // none of the below, or the volume could not be opened
  kFileSystemNtfs = 1,
  kFileSystemExFat = 2,
  kFileSystemFat12 = 3,  // "FAT"/"FAT32" with at most 4084 clusters
  kFileSystemFat16 = 4,  // 4085 to 65524 clusters
  kFileSystemFat32 = 5,  // more clusters
  kFileSystemHpfs = 6,
  kFileSystemCdfs = 7,
};

// Bytes in powers of 1000: "1000 bytes", "1 KB", "1.50 MB", "250 MB", "2.00 PB". Kilobytes never
// get decimals; other units get two below 99 of them.
std::wstring FormatSize(int64_t bytes);

// "NTFS", "FAT32", ...; any other code "0x%02X" of it (so 0 is "0x00").
std::wstring FileSystemTypeName(int32_t code);
// The usual name of an MBR partition type byte; unknown types "0x%02X", type 0 "".
std::wstring MbrPartitionTypeName(int32_t type);
// The name of a Windows GPT partition type; "" for any other GUID.
std::wstring GptPartitionTypeName(const GUID& type);

// The Windows GPT partition types named above.
extern const GUID kGptBasicDataGuid;
extern const GUID kGptEntryUnusedGuid;
extern const GUID kGptSystemGuid;
extern const GUID kGptMsftReservedGuid;
extern const GUID kGptLdmMetadataGuid;
extern const GUID kGptLdmDataGuid;
extern const GUID kGptMsftRecoveryGuid;

}  // namespace filesystem
}  // namespace utils
