#include "foundation/drives/device_io.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "foundation/sync/event.h"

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

namespace {

// One control request: what the driver reads and writes, and the event it signals.
struct DeviceRequest {
  OVERLAPPED overlapped{};
  system::Event done;
  std::unique_ptr<unsigned char[]> in;
  std::unique_ptr<unsigned char[]> out;

  static std::unique_ptr<DeviceRequest> Make(const void* in, DWORD in_size, DWORD out_size) {
    std::unique_ptr<DeviceRequest> request(new (std::nothrow) DeviceRequest());
    if (!request || !request->done.Handle()) return nullptr;
    if (in_size) {
      request->in.reset(new (std::nothrow) unsigned char[in_size]);
      if (!request->in) return nullptr;
      if (in) std::memcpy(request->in.get(), in, in_size);
    }
    if (out_size) {
      request->out.reset(new (std::nothrow) unsigned char[out_size]());
      if (!request->out) return nullptr;
    }
    request->overlapped.hEvent = request->done.Handle();
    return request;
  }

  bool Finished() const { return done.IsSet(); }
};

std::mutex g_unfinished_lock;
std::vector<DeviceRequest*>* g_unfinished = nullptr;  // never freed: the process may end before a driver finishes
CancelDeviceRequestFn g_cancel = nullptr;

// Keeps a request that has not finished; freed by ReleaseFinishedDeviceRequests once it has. When
// even the list cannot grow the request is simply never freed.
void KeepUntilFinished(std::unique_ptr<DeviceRequest> request) {
  DeviceRequest* kept = request.release();
  try {
    std::lock_guard<std::mutex> lock(g_unfinished_lock);
    if (!g_unfinished) g_unfinished = new std::vector<DeviceRequest*>();
    g_unfinished->push_back(kept);
  } catch (...) {
  }
}

}  // namespace

bool DeviceControlWithTimeout(HANDLE device, DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                              DWORD timeout_ms, DWORD* returned) {
  if (returned != nullptr) *returned = 0;
  ReleaseFinishedDeviceRequests();
  std::unique_ptr<DeviceRequest> request = DeviceRequest::Make(in, in_size, out_size);
  if (!request) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  DWORD bytes = 0;
  bool ok = DeviceIoControl(device, code, request->in.get(), in_size, request->out.get(), out_size, &bytes,
                            &request->overlapped) != FALSE;
  DWORD failure = ok ? 0 : GetLastError();
  if (!ok && failure == ERROR_IO_PENDING) {
    if (request->done.Wait(timeout_ms) != WAIT_OBJECT_0) {
      (g_cancel ? g_cancel : CancelIoEx)(device, &request->overlapped);
      if (request->done.Wait(kCancelWaitMs) != WAIT_OBJECT_0) KeepUntilFinished(std::move(request));
      failure = WAIT_TIMEOUT;
    } else {
      ok = GetOverlappedResult(device, &request->overlapped, &bytes, FALSE) != FALSE;
      failure = ok ? 0 : GetLastError();
    }
  }
  if (ok) {
    if (bytes > out_size) bytes = out_size;
    if (bytes && out) std::memcpy(out, request->out.get(), bytes);
    if (returned != nullptr) *returned = bytes;
  }
  // The caller reads the request's error after the request's own clean-up.
  request.reset();
  SetLastError(failure);
  return ok;
}

size_t ReleaseFinishedDeviceRequests() {
  std::lock_guard<std::mutex> lock(g_unfinished_lock);
  if (!g_unfinished) return 0;
  std::vector<DeviceRequest*>& kept = *g_unfinished;
  for (size_t i = kept.size(); i-- > 0;) {
    if (!kept[i]->Finished()) continue;
    delete kept[i];
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return kept.size();
}

void SetDeviceRequestCancelForTesting(CancelDeviceRequestFn cancel) { g_cancel = cancel; }

}  // namespace filesystem
}  // namespace utils
