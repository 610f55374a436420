#include "foundation/drives/drive_inventory.h"

#include "foundation/text/wide_text.h"
#include "system/os/system_functions.h"

namespace utils {
namespace filesystem {

DriveInventory::DriveInventory() { Refresh(); }

bool DriveInventory::Refresh() {
  const UINT saved_mode = system::GetProcessErrorMode();
  system::EnableErrorDialogs(false);
  ram_drives = ListRamDrives();
  floppy_drives = ListFloppyDrives();
  hard_drives = ListHardDrives();
  volumes = ListVolumes(false);
  cdrom_drives = ListCDRomDrives();
  system::SetProcessErrorMode(saved_mode);
  return true;
}

std::wstring DriveInventory::DevicePathToDosPath(const std::wstring& path) const {
  return filesystem::DevicePathToDosPath(volumes, path);
}

std::wstring DevicePathToDosPath(const std::vector<Volume>& volumes, const std::wstring& path) {
  for (const Volume& volume : volumes) {
    const std::wstring& target = volume.device_target;
    if (target.empty() || !StartsWithNoCase(path, target)) continue;
    if (path.size() != target.size() && path[target.size()] != L'\\') continue;
    return volume.name + path.substr(target.size());
  }
  return path;
}

}  // namespace filesystem
}  // namespace utils
