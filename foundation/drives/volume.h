#pragma once
// One record per drive letter, built by asking Windows, and the process-wide list of them.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/drives/drive_names.h"

namespace utils {
namespace filesystem {

class Volume {
 public:
  // Queries the letter at once unless asked not to (a record filled by hand, e.g. in tests).
  explicit Volume(wchar_t drive_letter = L'\0', bool query = true);

  // Fills the record; the answer is also the present flag.
  bool Query();

  wchar_t letter;
  std::wstring name;             // "C:"
  std::wstring device_path;      // "\\.\C:"
  std::wstring dos_device_name;  // "\DosDevices\C:"
  std::wstring device_target;    // first answer of QueryDosDeviceW, e.g. \Device\HarddiskVolume2
  std::wstring volume_path;
  std::wstring volume_guid_name;
  std::wstring label;
  std::wstring remote_name;  // the network path behind the letter, empty for a local drive
  bool present = false;
  bool access_denied = false;
  bool removable = false;
  int32_t device_type = -1;
  int32_t drive_type = -1;
  int32_t device_number = -1;
  int32_t partition_number = -1;
  int32_t file_system = kFileSystemUnknown;
  uint32_t file_system_flags = 0;
  uint32_t serial_number = 0;
  uint64_t free_bytes = 0;
  uint64_t total_bytes = 0;
  std::wstring free_size_text;
  std::wstring total_size_text;
  std::wstring file_system_name;
};

// The present volumes of the letters A to Z, in letter order. The process-wide list is built on
// first use (or when refresh is set) and handed out as a copy.
std::vector<Volume> ListVolumes(bool refresh);

// The volumes of ListVolumes(false) whose drive type, device number and partition number all
// equal the arguments, in letter order.
std::vector<Volume> FindVolumes(int32_t drive_type, int32_t device_number, int32_t partition_number);

// The network path behind a drive name such as "Z:"; "" for a local or unknown drive.
std::wstring GetRemoteName(const std::wstring& drive_name);

// Where Volume::Query gets the remote name from. Tests put a function of their own here to
// stand in for a network drive; null restores the system's. Answers the previous function.
typedef std::wstring (*RemoteNameFunction)(const std::wstring& drive_name);
RemoteNameFunction SetRemoteNameFunction(RemoteNameFunction function);

}  // namespace filesystem
}  // namespace utils
