#pragma once
// Every storage device of the machine in five lists, and the translation of device paths
// (\Device\HarddiskVolume2\x.exe) into drive paths (C:\x.exe).

#include <string>
#include <vector>

#include "foundation/drives/drive.h"
#include "foundation/drives/volume.h"

namespace utils {
namespace filesystem {

class DriveInventory {
 public:
  DriveInventory();

  // Probes every device number with error dialogs switched off (an empty floppy or CD-ROM drive
  // must not wait for a user). Always true.
  bool Refresh();

  // The path with its leading device target replaced by the volume's drive name; unchanged when
  // no volume's target starts it.
  std::wstring DevicePathToDosPath(const std::wstring& path) const;

  std::vector<Ramdrive> ram_drives;
  std::vector<Floppydrive> floppy_drives;
  std::vector<Harddrive> hard_drives;
  std::vector<Volume> volumes;
  std::vector<CDRomDrive> cdrom_drives;
};

// The translation over a given list of volumes, tried in list order. A device target matches
// only as a whole path component: \Device\HarddiskVolume1 does not start
// \Device\HarddiskVolume10\x. Volumes without a device target are skipped.
std::wstring DevicePathToDosPath(const std::vector<Volume>& volumes, const std::wstring& path);

}  // namespace filesystem
}  // namespace utils
