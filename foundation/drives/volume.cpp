#include "foundation/drives/volume.h"

#include <winnetwk.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "foundation/drives/async_create_file.h"
#include "foundation/drives/device_io.h"
#include "foundation/drives/volume_info.h"
#include "system/threads/thread_functions.h"

namespace utils {
namespace filesystem {

namespace {

constexpr DWORD kRemoteOpenWaitMs = 5000;
constexpr DWORD kRemoteCancelWaitMs = 2000;
constexpr DWORD kRemoteNameChars = 2048;
constexpr DWORD kDosDeviceChars = 4096;

std::atomic<RemoteNameFunction> g_remote_name_function{nullptr};

struct VolumeStore {
  std::mutex lock;
  std::vector<Volume> volumes;
};

VolumeStore& Store() {
  static VolumeStore store;
  return store;
}

std::wstring RemoteNameOf(const std::wstring& drive_name) {
  RemoteNameFunction function = g_remote_name_function.load();
  return function != nullptr ? function(drive_name) : GetRemoteName(drive_name);
}

// Opens the remote path on a worker thread, giving an unreachable server 5 s (and 2 s more after
// cancelling the open). False when the open did not complete in that time.
bool OpenRemote(const std::wstring& remote_name, HANDLE* device, DWORD* error) {
  AsyncCreateFile opener(remote_name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_READONLY);
  if (!opener.Start()) return false;
  opener.Thread().WaitWhileRunning(kRemoteOpenWaitMs);
  if (opener.Thread().IsRunning()) {
    system::CancelThreadIo(opener.Thread());
    opener.Thread().WaitWhileRunning(kRemoteCancelWaitMs);
  }
  if (opener.Thread().IsRunning()) return false;
  HANDLE opened = opener.TakeHandle();
  *device = opened != nullptr ? opened : INVALID_HANDLE_VALUE;
  *error = opener.ResultError();
  return true;
}

}  // namespace

Volume::Volume(wchar_t drive_letter, bool query) : letter(drive_letter) {
  if (query) present = Query();
}

bool Volume::Query() {
  name = std::wstring(1, letter) + L":";
  device_path = L"\\\\.\\" + name;
  dos_device_name = L"\\DosDevices\\" + name;
  remote_name = RemoteNameOf(name);

  HANDLE device = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  if (!remote_name.empty()) {
    // An open that never completed: the letter is there, its details are out of reach.
    if (!OpenRemote(remote_name, &device, &error)) return true;
  } else {
    device = CreateFileW(device_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_READONLY, nullptr);
    if (device == INVALID_HANDLE_VALUE) error = GetLastError();
  }
  if (device == INVALID_HANDLE_VALUE) {
    access_denied = error == ERROR_ACCESS_DENIED;
    return access_denied;
  }

  DISK_GEOMETRY geometry;
  if (ReadDriveGeometry(device, &geometry)) removable = IsRemovableMedia(geometry);
  STORAGE_DEVICE_NUMBER number;
  if (ReadDeviceNumber(device, &number)) {
    device_type = static_cast<int32_t>(number.DeviceType);
    device_number = static_cast<int32_t>(number.DeviceNumber);
    partition_number = static_cast<int32_t>(number.PartitionNumber);
  }
  CloseHandle(device);

  VolumeInfoBlock block;
  std::memset(&block, 0, sizeof(block));
  FillVolumeInfoBlock(name.c_str(), &block);
  volume_path = block.volume_path != nullptr ? block.volume_path : L"";
  volume_guid_name = block.volume_guid_name != nullptr ? block.volume_guid_name : L"";
  label = block.label != nullptr ? block.label : L"";
  serial_number = block.serial_number;
  drive_type = static_cast<int32_t>(block.drive_type);
  file_system = block.file_system;
  file_system_flags = block.file_system_flags;
  total_bytes = static_cast<uint64_t>(block.bytes_per_cluster) * block.total_clusters;
  free_bytes = static_cast<uint64_t>(block.bytes_per_cluster) * block.free_clusters;
  total_size_text = FormatSize(static_cast<int64_t>(total_bytes));
  free_size_text = FormatSize(static_cast<int64_t>(free_bytes));
  file_system_name = FileSystemTypeName(file_system);
  FreeVolumeInfoBlock(&block);

  std::vector<wchar_t> targets(kDosDeviceChars, L'\0');
  DWORD length = QueryDosDeviceW(name.c_str(), targets.data(), kDosDeviceChars);
  if (length > 0) {
    targets[kDosDeviceChars - 1] = L'\0';
    device_target = targets.data();  // the first of the NUL-separated answers
  }
  return true;
}

std::vector<Volume> ListVolumes(bool refresh) {
  VolumeStore& store = Store();
  std::lock_guard<std::mutex> guard(store.lock);
  if (refresh || store.volumes.empty()) {
    store.volumes.clear();
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
      Volume volume(letter);
      if (volume.present) store.volumes.push_back(volume);
    }
  }
  return store.volumes;
}

std::vector<Volume> FindVolumes(int32_t drive_type, int32_t device_number, int32_t partition_number) {
  std::vector<Volume> found;
  for (const Volume& volume : ListVolumes(false)) {
    if (volume.drive_type == drive_type && volume.device_number == device_number &&
        volume.partition_number == partition_number) {
      found.push_back(volume);
    }
  }
  return found;
}

std::wstring GetRemoteName(const std::wstring& drive_name) {
  if (drive_name.empty()) return std::wstring();
  std::vector<wchar_t> remote(kRemoteNameChars, L'\0');
  DWORD length = kRemoteNameChars;
  if (WNetGetConnectionW(drive_name.c_str(), remote.data(), &length) != NO_ERROR) return std::wstring();
  remote[kRemoteNameChars - 1] = L'\0';
  return remote.data();
}

RemoteNameFunction SetRemoteNameFunction(RemoteNameFunction function) {
  return g_remote_name_function.exchange(function);
}

}  // namespace filesystem
}  // namespace utils
