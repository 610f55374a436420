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

// A control request on a handle opened with FILE_FLAG_OVERLAPPED, waited for up to the time. The
// request works in buffers and an event of its own; the answer is copied to `out` only once it has
// completed. A request still pending then is cancelled and awaited for kCancelWaitMs more; it fails
// with WAIT_TIMEOUT either way. One that has not finished even then (a driver that ignores the
// cancel) is left to finish on its own: its buffers and event are kept until it has, since the
// driver may still write them, and `out` is never written for it.
constexpr DWORD kCancelWaitMs = 500;
bool DeviceControlWithTimeout(HANDLE device, DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                              DWORD timeout_ms, DWORD* returned);

// Frees the kept requests that have finished meanwhile; the number still unfinished.
size_t ReleaseFinishedDeviceRequests();

// Test seam: how a pending request is cancelled. Null means CancelIoEx.
using CancelDeviceRequestFn = BOOL(WINAPI*)(HANDLE device, LPOVERLAPPED overlapped);
void SetDeviceRequestCancelForTesting(CancelDeviceRequestFn cancel);

}  // namespace filesystem
}  // namespace utils
