#include "foundation/drives/partition.h"

#include <cstdio>
#include <cstring>

#include "foundation/drives/device_io.h"
#include "foundation/drives/drive_names.h"
#include "foundation/text/wide_text.h"

namespace utils {
namespace filesystem {

namespace {

constexpr int32_t kLastPartitionNumber = 32;
constexpr size_t kGptNameChars = 36;

}  // namespace

Partition::Partition(int32_t disk, int32_t partition, bool query)
    : disk_number(disk), partition_number(partition) {
  device_path = FormatString(L"\\Device\\Harddisk%d\\Partition%d", disk, partition);
  if (!query) return;
  present = Query();
  if (present) volumes = FindVolumes(DRIVE_FIXED, disk_number, partition_number);
}

void Partition::ApplyPartitionInfo(const PARTITION_INFORMATION_EX& info) {
  if (info.PartitionStyle == PARTITION_STYLE_GPT) {
    style = 1;
    gpt_type = info.Gpt.PartitionType;
    gpt_id = info.Gpt.PartitionId;
    gpt_attributes = info.Gpt.Attributes;
    gpt_name.assign(info.Gpt.Name, wcsnlen(info.Gpt.Name, kGptNameChars));
    type_name = GptPartitionTypeName(gpt_type);
  } else {
    style = 0;
    if (info.PartitionStyle == PARTITION_STYLE_MBR) {
      mbr_type = info.Mbr.PartitionType;
      hidden_sectors = info.Mbr.HiddenSectors;
      boot_indicator = info.Mbr.BootIndicator != FALSE;
      recognized = info.Mbr.RecognizedPartition != FALSE;
      type_name = MbrPartitionTypeName(mbr_type);
    }
  }
  starting_offset = info.StartingOffset.QuadPart;
  length = info.PartitionLength.QuadPart;
  size_text = FormatSize(length);
  rewrite = info.RewritePartition != FALSE;
}

bool Partition::Query() {
  DWORD error = 0;
  // Overlapped, so that each request can be given up after its time-out.
  HANDLE device = OpenDeviceForQuery(device_path, FILE_FLAG_OVERLAPPED, &error);
  if (device == INVALID_HANDLE_VALUE) {
    access_denied = error == ERROR_ACCESS_DENIED;
    return access_denied;
  }

  DWORD returned = 0;
  PARTITION_INFORMATION_EX info;
  std::memset(&info, 0, sizeof(info));
  if (DeviceControlWithTimeout(device, IOCTL_DISK_GET_PARTITION_INFO_EX, nullptr, 0, &info,
                               sizeof(info), kRequestTimeoutMs, &returned)) {
    ApplyPartitionInfo(info);
  } else {
    std::printf("Error: %ld\n", static_cast<long>(GetLastError()));
    std::fflush(stdout);
  }

  DISK_GEOMETRY geometry;
  std::memset(&geometry, 0, sizeof(geometry));
  if (DeviceControlWithTimeout(device, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                               sizeof(geometry), kRequestTimeoutMs, &returned)) {
    removable = IsRemovableMedia(geometry);
  }

  STORAGE_DEVICE_NUMBER number;
  std::memset(&number, 0, sizeof(number));
  if (DeviceControlWithTimeout(device, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                               sizeof(number), kRequestTimeoutMs, &returned)) {
    device_type = static_cast<int32_t>(number.DeviceType);
  }
  CloseHandle(device);
  return true;
}

std::vector<Partition> ListPartitions(int32_t disk) {
  std::vector<Partition> partitions;
  for (int32_t number = 0; number <= kLastPartitionNumber; ++number) {
    Partition partition(disk, number);
    if (partition.present) partitions.push_back(partition);
  }
  return partitions;
}

}  // namespace filesystem
}  // namespace utils
