#pragma once
// Opening storage devices and the control requests the drive records share.

#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <string>

namespace utils {
namespace filesystem {

// The path CreateFileW opens for a device path. A Win32 device path (beginning with "\\", at
// least four characters) is used as it is; a native path such as \Device\CdRom0 is reached
// through the global root ("\\.\GLOBALROOT\Device\CdRom0"). No DOS device name is created.
std::wstring OpenableDevicePath(const std::wstring& device_path);

// CreateFileW(GENERIC_READ, share read and write, OPEN_EXISTING, FILE_ATTRIBUTE_READONLY plus
// the extra flags) on the openable path. INVALID_HANDLE_VALUE and *error on failure.
HANDLE OpenDeviceForQuery(const std::wstring& device_path, DWORD extra_flags, DWORD* error);

// IOCTL_DISK_GET_DRIVE_GEOMETRY and IOCTL_STORAGE_GET_DEVICE_NUMBER on a synchronous handle.
bool ReadDriveGeometry(HANDLE device, DISK_GEOMETRY* geometry);
bool ReadDeviceNumber(HANDLE device, STORAGE_DEVICE_NUMBER* number);

// Bytes per sector x sectors per track x tracks per cylinder x cylinders, in 64 bits.
int64_t GeometrySize(const DISK_GEOMETRY& geometry);
// The geometry reports removable media.
inline bool IsRemovableMedia(const DISK_GEOMETRY& geometry) { return geometry.MediaType == RemovableMedia; }

// A control request on a handle opened with FILE_FLAG_OVERLAPPED, waited for up to the time on
// the given manual-reset event. A request still pending then is cancelled and its completion
// awaited (the buffers stay in use until then); it fails with WAIT_TIMEOUT.
bool DeviceControlWithTimeout(HANDLE device, HANDLE event, DWORD code, void* in, DWORD in_size, void* out,
                              DWORD out_size, DWORD timeout_ms, DWORD* returned);

}  // namespace filesystem
}  // namespace utils
