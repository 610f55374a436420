#include "core/protection/rt_protection.h"

#include "foundation/logging/debug.h"

using utils::debug::Debug;
using utils::debug::kLogInfo;

namespace sdk {
namespace core {

RTProtection::RTProtection(std::shared_ptr<EventSubscriptions> bus, DWORD worker_stop_timeout_ms)
    : bus_(std::move(bus)), worker_stop_timeout_ms_(worker_stop_timeout_ms) {}

RTProtection::~RTProtection() {
  // The worker may still use the modules, the driver holder and the finished event.
  if (worker_.IsRunning()) worker_.Stop(worker_stop_timeout_ms_);
  worker_.Terminate();
}

void RTProtection::MarkRunning() {
  finished_.Reset();
  stopping_ = false;
  running_ = true;
}

void RTProtection::Shutdown() {
  if (bus_) bus_->UnsubscribeAll(this);
  if (running_) Stop();
}

bool RTProtection::Stop() {
  // Claimed in one step, so that two stops cannot both go on.
  if (!running_ || stopping_.exchange(true)) return false;
  modules_.SetAll(false);
  Debug::Instance().Log(kLogInfo, L"[RTProtection::Stop] Waiting for worker thread to finish...");
  finished_.Wait(INFINITE);
  worker_.Stop(worker_stop_timeout_ms_);
  worker_.Terminate();
  // Tested and unloaded in two steps: Unload takes the holder's lock itself.
  if (driver_holder_.HoldsLoadedDriver()) driver_holder_.Unload();
  running_ = false;
  stopping_ = false;
  return true;
}

}  // namespace core
}  // namespace sdk
