#pragma once
// The protection driver as its holder sees it when it stops: the driver is unloaded, its service
// entry removed and its file deleted, in this order (Unload, then DeleteDriverFile). Unloading
// is either native (NtUnloadDriver, then the service's registry key is removed directly) or
// through the service control manager (stop and delete the service), as the holder chooses.
//
// The holder builds the object, opens the device and hands its handle over. Nothing here logs or
// throws. "SeLoadDriverPrivilege" is switched on for the time of an unload only.

#include <windows.h>
#include <winternl.h>

#include <string>

#include "foundation/sync/templ.h"

namespace utils {
namespace system {

class KernelDriver : public templ::INonCopyable {
 public:
  using NtUnloadDriverCall = NTSTATUS(NTAPI*)(PUNICODE_STRING driver_service_name);

  // The driver's image on disk and its service key name (also its device name).
  KernelDriver(const std::wstring& driver_file_path, const std::wstring& service_name, bool native_unload);
  // Closes the device handle when it is still open.
  ~KernelDriver() override;

  // Closes the device, unloads the driver the chosen way and, when that worked, clears the loaded
  // flag if the device can no longer be opened.
  bool Unload();
  // NtUnloadDriver of the service's key, then the key is deleted with its whole subtree. A name
  // that is empty or holds a path separator is refused (87) before anything is called.
  bool UnloadNative(const std::wstring& service_name);
  // Stops the service (its answer ignored) and deletes it; each failure keeps GetLastError in
  // the last error.
  bool RemoveService();
  // Deletes the driver file, or schedules its deletion at the next restart when it cannot be
  // deleted now (a file still mapped by a loaded driver); a file already gone succeeds and
  // schedules nothing. A directory is refused (87): the path names one file.
  bool DeleteDriverFile(DWORD* error = nullptr);

  const std::wstring& DriverFilePath() const { return driver_file_path_; }
  const std::wstring& ServiceName() const { return service_name_; }
  bool IsLoaded() const { return loaded_; }
  void SetLoaded(bool loaded) { loaded_ = loaded; }
  // Win32 code of the last failed step (service control manager, registry, or 87).
  DWORD LastError() const { return last_error_; }
  // NTSTATUS of the last native unload, 0 before one.
  NTSTATUS LastNativeStatus() const { return last_native_status_; }
  bool NativeUnload() const { return native_unload_; }
  void SetNativeUnload(bool native_unload) { native_unload_ = native_unload; }
  HANDLE DeviceHandle() const { return device_; }
  // The holder's open device; the object closes it from then on (an earlier one is closed now).
  void SetDeviceHandle(HANDLE device);

  // Replaces NtUnloadDriver (tests, on systems whose kernel does not unload drivers); null
  // restores it.
  void SetNtUnloadDriverCall(NtUnloadDriverCall call);

 private:
  void CloseDevice();

  std::wstring driver_file_path_;
  std::wstring service_name_;
  bool loaded_ = false;
  DWORD last_error_ = 0;
  bool native_unload_ = false;
  HANDLE device_ = INVALID_HANDLE_VALUE;
  NTSTATUS last_native_status_ = 0;
  NtUnloadDriverCall unload_driver_ = nullptr;
};

}  // namespace system
}  // namespace utils
