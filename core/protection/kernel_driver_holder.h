#pragma once
// Holds the protection driver of the real-time protection or of the scan engine. Whoever loads
// the driver hands it over here; on the way down the holder unloads it and deletes its file.

#include <memory>

#include "foundation/sync/synchronization.h"
#include "foundation/sync/templ.h"
#include "system/driver/kernel_driver.h"

namespace sdk {
namespace core {

class KernelDriverHolder : public utils::templ::INonCopyable {
 public:
  KernelDriverHolder() = default;
  // Deletes a driver object still held (which closes its device) without unloading the driver.
  ~KernelDriverHolder() override;

  // Takes ownership; a driver held before is deleted without being unloaded.
  void SetDriver(std::unique_ptr<utils::system::KernelDriver> driver);
  bool HasDriver();
  // A driver is held and its loaded flag is set (its device was still open).
  bool HoldsLoadedDriver();
  // The held driver, for its owner's own use under Lock(); null when none.
  utils::system::KernelDriver* Driver() { return driver_.get(); }
  utils::system::Synchronization& Lock() { return lock_; }

  // Unloads the held driver and deletes its file; the object stays. True.
  bool Unload();
  // As Unload, then the driver object is deleted. True.
  bool Release();

 private:
  std::unique_ptr<utils::system::KernelDriver> driver_;
  utils::system::Synchronization lock_;
};

}  // namespace core
}  // namespace sdk
