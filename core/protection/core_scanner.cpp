#include "core/protection/core_scanner.h"

#include "foundation/logging/debug.h"

using utils::debug::Debug;
using utils::debug::kLogDebug;

namespace sdk {
namespace core {

CoreScanner::CoreScanner(std::shared_ptr<EventSubscriptions> bus) : bus_(std::move(bus)) {}

CoreScanner::~CoreScanner() {
  // The worker may still use the modules and the state, which go before it otherwise.
  if (worker_.IsRunning()) worker_.Stop(kWorkerStopTimeoutMs);
  worker_.Terminate();
}

void CoreScanner::UnregisterSignals() {
  Debug::Instance().Log(kLogDebug, L"[CoreScanner::UnregisterSignals] Removing callbacks...");
  if (bus_) bus_->UnsubscribeAll(this);
}

void CoreScanner::Stop() {
  UnregisterSignals();
  worker_.Stop(kWorkerStopTimeoutMs);
  worker_.Terminate();
  for (std::unique_ptr<EngineModule>& module : modules_) {
    if (module) module->Release();
  }
  workers_.StopAll(false);
  state_.Reset();
  if (driver_holder_) {
    driver_holder_->Release();
    driver_holder_.reset();
  }
}

bool CoreScanner::SetModule(size_t slot, std::unique_ptr<EngineModule> module) {
  if (slot >= kEngineModuleCount) return false;
  modules_[slot] = std::move(module);
  return true;
}

EngineModule* CoreScanner::Module(size_t slot) const {
  return slot < kEngineModuleCount ? modules_[slot].get() : nullptr;
}

}  // namespace core
}  // namespace sdk
