#include "foundation/drives/drive.h"

#include <winioctl.h>

#include <cstring>

#include "foundation/buffer/byte_buffer.h"
#include "foundation/drives/device_io.h"
#include "foundation/drives/drive_names.h"
#include "foundation/text/wide_text.h"

namespace utils {
namespace filesystem {

namespace {

constexpr int32_t kLastFloppy = 8;
constexpr int32_t kLastHardDisk = 64;
constexpr int32_t kLastCdRom = 8;
constexpr size_t kMaxIdentityText = 100;

uint32_t Dword(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

void ReadIdentityText(const uint8_t* data, size_t size, uint32_t offset, std::wstring* out) {
  if (out == nullptr || offset == 0 || offset == 0xFFFFFFFFu || offset >= size) return;
  size_t room = size - offset;
  if (room > kMaxIdentityText) room = kMaxIdentityText;
  const void* end = std::memchr(data + offset, 0, room);
  size_t length = end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - (data + offset)) : room;
  *out = length > 0 ? BytesToString(data + offset, length, kBytesAnsi) : std::wstring();
}

HANDLE OpenPhysicalDrive(int32_t disk_index) {
  std::wstring path = FormatString(L"\\\\.\\PhysicalDrive%d", disk_index);
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

bool ReadStorageDeviceDescriptor(int32_t disk_index, std::vector<uint8_t>* descriptor) {
  HANDLE disk = OpenPhysicalDrive(disk_index);
  if (disk == INVALID_HANDLE_VALUE) return false;
  STORAGE_PROPERTY_QUERY query;
  std::memset(&query, 0, sizeof(query));
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  STORAGE_DESCRIPTOR_HEADER header;
  std::memset(&header, 0, sizeof(header));
  DWORD returned = 0;
  bool ok = DeviceIoControl(disk, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), &header, sizeof(header),
                            &returned, nullptr) != FALSE &&
            header.Size != 0;
  if (ok) {
    try {
      descriptor->assign(header.Size, 0);
    } catch (...) {
      ok = false;
    }
  }
  if (ok) {
    returned = 0;
    ok = DeviceIoControl(disk, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), descriptor->data(),
                         static_cast<DWORD>(descriptor->size()), &returned, nullptr) != FALSE;
    // Only what the device wrote counts; the rest of the zeroed buffer is not descriptor data.
    if (ok && returned < descriptor->size()) descriptor->resize(returned);
  }
  CloseHandle(disk);
  return ok;
}

}  // namespace

bool IDrive::Query() {
  DWORD error = 0;
  HANDLE device = OpenDeviceForQuery(device_path, 0, &error);
  if (device == INVALID_HANDLE_VALUE) {
    if (error != ERROR_ACCESS_DENIED) return false;
    access_denied = true;
    return true;
  }
  DISK_GEOMETRY geometry;
  if (ReadDriveGeometry(device, &geometry)) {
    removable = IsRemovableMedia(geometry);
    size = GeometrySize(geometry);
    size_text = FormatSize(size);
  }
  STORAGE_DEVICE_NUMBER number;
  if (ReadDeviceNumber(device, &number)) device_type = static_cast<int32_t>(number.DeviceType);
  CloseHandle(device);
  return true;
}

void IDrive::FindOwnVolumes() { volumes = FindVolumes(kind, index, -1); }

Ramdrive::Ramdrive() : IDrive(0, DRIVE_RAMDISK) {
  present = Query();
  if (present) FindOwnVolumes();
}

bool Ramdrive::Query() {
  device_path = L"\\Device\\Ramdisk";
  return IDrive::Query();
}

Floppydrive::Floppydrive(int32_t drive_index) : IDrive(drive_index, DRIVE_REMOVABLE) {
  present = Query();
  if (present) FindOwnVolumes();
}

bool Floppydrive::Query() {
  device_path = FormatString(L"\\Device\\Floppy%d", index);
  return IDrive::Query();
}

CDRomDrive::CDRomDrive(int32_t drive_index) : IDrive(drive_index, DRIVE_CDROM) {
  present = Query();
  if (present) FindOwnVolumes();
}

bool CDRomDrive::Query() {
  device_path = FormatString(L"\\Device\\CdRom%d", index);
  return IDrive::Query();
}

Harddrive::Harddrive(int32_t drive_index) : IDrive(drive_index, DRIVE_FIXED) {
  present = Query();
  if (present) partitions = ListPartitions(index);
}

bool Harddrive::Query() {
  device_path = FormatString(L"\\\\.\\PhysicalDrive%d", index);
  bool ok = IDrive::Query();
  ok = ok && GetDiskIdentity(index, &serial, &vendor, &product);
  serial = NormalizeDiskSerial(serial);
  vendor = Trim(vendor);
  product = Trim(product);
  return ok;
}

std::vector<Ramdrive> ListRamDrives() {
  std::vector<Ramdrive> drives;
  Ramdrive drive;
  if (drive.present) drives.push_back(drive);
  return drives;
}

std::vector<Floppydrive> ListFloppyDrives() {
  std::vector<Floppydrive> drives;
  for (int32_t i = 0; i <= kLastFloppy; ++i) {
    Floppydrive drive(i);
    if (drive.present) drives.push_back(drive);
  }
  return drives;
}

std::vector<Harddrive> ListHardDrives() {
  std::vector<Harddrive> drives;
  for (int32_t i = 0; i <= kLastHardDisk; ++i) {
    Harddrive drive(i);
    if (drive.present) drives.push_back(drive);
  }
  return drives;
}

std::vector<CDRomDrive> ListCDRomDrives() {
  std::vector<CDRomDrive> drives;
  for (int32_t i = 0; i <= kLastCdRom; ++i) {
    CDRomDrive drive(i);
    if (drive.present) drives.push_back(drive);
  }
  return drives;
}

bool ParseStorageDeviceDescriptor(const uint8_t* data, size_t size, std::wstring* serial, std::wstring* vendor,
                                  std::wstring* product) {
  // Through SerialNumberOffset (bytes 24 to 27) at least.
  if (data == nullptr || size < 28) return false;
  size_t declared = Dword(data + 4);
  if (declared < size) size = declared;
  ReadIdentityText(data, size, Dword(data + 24), serial);
  ReadIdentityText(data, size, Dword(data + 12), vendor);
  ReadIdentityText(data, size, Dword(data + 16), product);
  return true;
}

bool GetDiskIdentity(int32_t disk_index, std::wstring* serial, std::wstring* vendor, std::wstring* product) {
  std::vector<uint8_t> descriptor;
  if (!ReadStorageDeviceDescriptor(disk_index, &descriptor)) return false;
  // A descriptor too short to hold its offsets names nothing, but it was read.
  ParseStorageDeviceDescriptor(descriptor.data(), descriptor.size(), serial, vendor, product);
  return true;
}

std::wstring NormalizeDiskSerial(const std::wstring& serial) {
  std::wstring result = serial;
  if (IsHexadecimal(serial)) {
    containers::ByteBuffer bytes = containers::ByteBuffer::FromHex(serial, false);
    std::string text = bytes.GetAnsiText();
    if (!ContainsNonPrintable(text)) result = SwapCharPairs(AnsiToWide(text));
  } else if (ContainsNonLatin1(serial)) {
    result = ReplaceNonLatin1(serial, L'?');
  }
  return Trim(result);
}

}  // namespace filesystem
}  // namespace utils
