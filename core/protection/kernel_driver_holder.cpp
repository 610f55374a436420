#include "core/protection/kernel_driver_holder.h"

#include <windows.h>

#include <string>

using utils::system::KernelDriver;
using utils::system::ScopedLock;

namespace sdk {
namespace core {

namespace {

// Unloads the driver and deletes its file whatever the unload answered: a file still mapped by a
// loaded driver is deleted at the next restart.
void UnloadAndDeleteFile(KernelDriver& driver) {
  driver.Unload();
  driver.DeleteDriverFile();
}

}  // namespace

KernelDriverHolder::~KernelDriverHolder() {
  ScopedLock hold(lock_);
  driver_.reset();
}

void KernelDriverHolder::SetDriver(std::unique_ptr<KernelDriver> driver) {
  ScopedLock hold(lock_);
  driver_ = std::move(driver);
}

bool KernelDriverHolder::HasDriver() {
  ScopedLock hold(lock_);
  return driver_ != nullptr;
}

bool KernelDriverHolder::HoldsLoadedDriver() {
  ScopedLock hold(lock_);
  return driver_ != nullptr && driver_->IsLoaded();
}

bool KernelDriverHolder::Unload() {
  ScopedLock hold(lock_);
  if (driver_) UnloadAndDeleteFile(*driver_);
  return true;
}

bool KernelDriverHolder::Release() {
  ScopedLock hold(lock_);
  if (driver_) {
    UnloadAndDeleteFile(*driver_);
    driver_.reset();
  }
  return true;
}

}  // namespace core
}  // namespace sdk
