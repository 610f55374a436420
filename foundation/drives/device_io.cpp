#include "foundation/drives/device_io.h"

#include <cstring>

namespace utils {
namespace filesystem {

std::wstring OpenableDevicePath(const std::wstring& device_path) {
  if (device_path.size() >= 4 && device_path.compare(0, 2, L"\\\\") == 0) return device_path;
  return L"\\\\.\\GLOBALROOT" + device_path;
}

HANDLE OpenDeviceForQuery(const std::wstring& device_path, DWORD extra_flags, DWORD* error) {
  std::wstring path = OpenableDevicePath(device_path);
  HANDLE device = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_READONLY | extra_flags, nullptr);
  if (error != nullptr) *error = device == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  return device;
}

bool ReadDriveGeometry(HANDLE device, DISK_GEOMETRY* geometry) {
  if (geometry == nullptr) return false;
  std::memset(geometry, 0, sizeof(*geometry));
  DWORD returned = 0;
  return DeviceIoControl(device, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, geometry, sizeof(*geometry),
                         &returned, nullptr) != FALSE;
}

bool ReadDeviceNumber(HANDLE device, STORAGE_DEVICE_NUMBER* number) {
  if (number == nullptr) return false;
  std::memset(number, 0, sizeof(*number));
  DWORD returned = 0;
  return DeviceIoControl(device, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, number, sizeof(*number),
                         &returned, nullptr) != FALSE;
}

int64_t GeometrySize(const DISK_GEOMETRY& geometry) {
  return static_cast<int64_t>(geometry.BytesPerSector) * static_cast<int64_t>(geometry.SectorsPerTrack) *
         static_cast<int64_t>(geometry.TracksPerCylinder) * geometry.Cylinders.QuadPart;
}

bool DeviceControlWithTimeout(HANDLE device, HANDLE event, DWORD code, void* in, DWORD in_size, void* out,
                              DWORD out_size, DWORD timeout_ms, DWORD* returned) {
  DWORD bytes = 0;
  if (returned != nullptr) *returned = 0;
  if (event == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  OVERLAPPED overlapped;
  std::memset(&overlapped, 0, sizeof(overlapped));
  overlapped.hEvent = event;
  ResetEvent(event);
  if (!DeviceIoControl(device, code, in, in_size, out, out_size, &bytes, &overlapped)) {
    if (GetLastError() != ERROR_IO_PENDING) return false;
    if (WaitForSingleObject(event, timeout_ms) != WAIT_OBJECT_0) {
      CancelIoEx(device, &overlapped);
      GetOverlappedResult(device, &overlapped, &bytes, TRUE);
      SetLastError(WAIT_TIMEOUT);
      return false;
    }
    if (!GetOverlappedResult(device, &overlapped, &bytes, FALSE)) return false;
  }
  if (returned != nullptr) *returned = bytes;
  return true;
}

}  // namespace filesystem
}  // namespace utils
