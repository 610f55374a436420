#pragma once
// The storage devices of the machine: RAM disks, floppy drives, physical hard disks with their
// partitions and CD-ROM drives. Each object is queried once by its constructor, then only read;
// objects are copied by value into lists.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/drives/partition.h"
#include "foundation/drives/volume.h"

namespace utils {
namespace filesystem {

class IDrive {
 public:
  virtual ~IDrive() = default;

  // Opens the device and reads its geometry and device number. A device answering error 5 is
  // present and access denied with nothing else filled in.
  virtual bool Query();

  std::wstring device_path;
  int32_t index;
  bool present = false;
  bool access_denied = false;
  bool removable = false;
  int32_t device_type = -1;
  std::wstring serial;  // serial, vendor and product: hard disks only
  std::wstring vendor;
  std::wstring product;
  int32_t kind;  // the Windows drive type of the class (DRIVE_FIXED, ...)
  int64_t size = 0;
  std::wstring size_text;
  std::vector<Volume> volumes;  // CD-ROM, floppy and RAM drives

 protected:
  IDrive(int32_t drive_index, int32_t drive_kind) : index(drive_index), kind(drive_kind) {}
  // The volumes of this kind and index that have no partition number.
  void FindOwnVolumes();
};

class Ramdrive : public IDrive {
 public:
  Ramdrive();
  bool Query() override;
};

class Floppydrive : public IDrive {
 public:
  explicit Floppydrive(int32_t drive_index);
  bool Query() override;
};

class CDRomDrive : public IDrive {
 public:
  explicit CDRomDrive(int32_t drive_index);
  bool Query() override;
};

class Harddrive : public IDrive {
 public:
  explicit Harddrive(int32_t drive_index);
  // The device must open and its identity must be readable.
  bool Query() override;

  std::vector<Partition> partitions;  // the disk's volumes are held by its partitions
};

std::vector<Ramdrive> ListRamDrives();
std::vector<Floppydrive> ListFloppyDrives();
std::vector<Harddrive> ListHardDrives();
std::vector<CDRomDrive> ListCDRomDrives();

// Serial, vendor and product of a physical disk from its storage device descriptor. False when
// the descriptor cannot be read; outputs whose offsets are unusable stay unchanged.
bool GetDiskIdentity(int32_t disk_index, std::wstring* serial, std::wstring* vendor, std::wstring* product);

// The same from descriptor bytes (STORAGE_DEVICE_DESCRIPTOR). Texts are 8-bit, read up to the first
// NUL within 100 bytes and never past the descriptor. False when the bytes hold no descriptor.
bool ParseStorageDeviceDescriptor(const uint8_t* data, size_t size, std::wstring* serial, std::wstring* vendor,
                                  std::wstring* product);

// Undoes the byte order in which disks report serials given as hexadecimal text (when the
// decoded text is printable), turns code units above 0xFF into "?" and trims.
std::wstring NormalizeDiskSerial(const std::wstring& serial);

}  // namespace filesystem
}  // namespace utils
