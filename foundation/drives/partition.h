#pragma once
// One record per partition of a physical disk, with the volumes that live on it.

#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/drives/volume.h"

namespace utils {
namespace filesystem {

class Partition {
 public:
  static constexpr DWORD kRequestTimeoutMs = 1000;

  // Queries the partition at once unless asked not to.
  Partition(int32_t disk, int32_t partition, bool query = true);

  // Fills the record; the answer is also the present flag.
  bool Query();
  // Takes over what IOCTL_DISK_GET_PARTITION_INFO_EX reported.
  void ApplyPartitionInfo(const PARTITION_INFORMATION_EX& info);

  std::wstring device_path;  // \Device\Harddisk<disk>\Partition<partition>
  bool present = false;
  bool access_denied = false;
  bool removable = false;
  int32_t device_type = -1;
  int32_t disk_number;
  int32_t partition_number;
  int64_t starting_offset = -1;
  int64_t length = 0;
  std::wstring size_text;
  std::wstring type_name;
  bool rewrite = false;
  std::vector<Volume> volumes;
  int32_t style = 0;  // 0 MBR (also for raw disks), 1 GPT
  // GPT only.
  GUID gpt_id = {};
  GUID gpt_type = {};
  uint64_t gpt_attributes = 0;
  std::wstring gpt_name;
  // MBR only.
  int32_t mbr_type = -1;
  uint32_t hidden_sectors = 0;
  bool boot_indicator = false;
  bool recognized = false;
};

// Partitions 0 (the whole disk) to 32 of a disk that are present.
std::vector<Partition> ListPartitions(int32_t disk);

}  // namespace filesystem
}  // namespace utils
