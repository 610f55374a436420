#pragma once
// The scan engine, as far as stopping it goes: its worker thread, its eight engine modules, its
// own worker registry, its scan state and a shared holder of its driver. Another program of the
// product builds and runs it; the core holds it when handed over and stops it at clean-up.

#include <windows.h>

#include <array>
#include <cstddef>
#include <memory>

#include "core/bus/event_subscriptions.h"
#include "core/bus/workers.h"
#include "core/protection/kernel_driver_holder.h"
#include "core/protection/scan_state.h"
#include "foundation/sync/templ.h"
#include "system/threads/worker_thread.h"

namespace sdk {
namespace core {

// One module of the scan engine. Release lets go of what the module holds; the object itself
// stays until the engine is destroyed.
class EngineModule : public utils::templ::IPolymorphic {
 public:
  ~EngineModule() override = default;
  virtual void Release() = 0;
};

class CoreScanner : public utils::templ::INonCopyable {
 public:
  static constexpr size_t kEngineModuleCount = 8;
  static constexpr DWORD kWorkerStopTimeoutMs = 3000;

  explicit CoreScanner(std::shared_ptr<EventSubscriptions> bus);
  // Stops a worker thread that still runs (3000 ms, then terminate) before the modules go.
  ~CoreScanner() override;

  // Removes the engine's subscriptions, stops its worker (3000 ms, then terminate), releases
  // the modules in slot order, stops its own workers (those not in use), resets the scan state
  // and releases the driver holder.
  virtual void Stop();
  void UnregisterSignals();

  // Slots 0 to 7, in their order of release; false for a slot out of range.
  bool SetModule(size_t slot, std::unique_ptr<EngineModule> module);
  EngineModule* Module(size_t slot) const;

  void SetDriverHolder(std::shared_ptr<KernelDriverHolder> holder) { driver_holder_ = std::move(holder); }
  const std::shared_ptr<KernelDriverHolder>& DriverHolder() const { return driver_holder_; }

  const std::shared_ptr<EventSubscriptions>& Bus() const { return bus_; }
  ScanState& State() { return state_; }
  utils::system::WorkerThread& Worker() { return worker_; }
  Workers& EngineWorkers() { return workers_; }

 protected:
  std::shared_ptr<EventSubscriptions> bus_;
  ScanState state_;
  utils::system::WorkerThread worker_;
  std::shared_ptr<KernelDriverHolder> driver_holder_;
  std::array<std::unique_ptr<EngineModule>, kEngineModuleCount> modules_;
  Workers workers_;
};

}  // namespace core
}  // namespace sdk
