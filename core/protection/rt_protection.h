#pragma once
// The real-time-protection engine of the protection service, as far as stopping it goes: its
// worker thread, the event its work sets when it has ended, its protection modules and the
// holder of its driver. The service builds and runs it; the engine's own work sets
// FinishedEvent() once it sees IsStopping().

#include <windows.h>

#include <atomic>
#include <memory>

#include "core/bus/event_subscriptions.h"
#include "core/protection/kernel_driver_holder.h"
#include "core/protection/protection_module.h"
#include "foundation/sync/event.h"
#include "foundation/sync/templ.h"
#include "system/threads/worker_thread.h"

namespace sdk {
namespace core {

class RTProtection : public utils::templ::INonCopyable {
 public:
  RTProtection(std::shared_ptr<EventSubscriptions> bus, DWORD worker_stop_timeout_ms);
  // Stops a worker thread that still runs (its stop time-out, then terminate) before the rest
  // goes. Call Shutdown first: the destructor does not wait for the engine's work.
  ~RTProtection() override;

  // Removes the engine's subscriptions, then Stop when running.
  void Shutdown();
  // Disables every module, waits without a time-out for the engine's work to end, stops the
  // worker and unloads a driver that is still loaded. False at once when not running or a stop
  // is already under way.
  bool Stop();

  // The owner calls this once the engine runs: running, not stopping, finished event cleared.
  void MarkRunning();
  bool IsRunning() const { return running_; }
  bool IsStopping() const { return stopping_; }

  utils::system::WorkerThread& Worker() { return worker_; }
  DWORD WorkerStopTimeout() const { return worker_stop_timeout_ms_; }
  HANDLE FinishedEvent() const { return finished_.Handle(); }
  KernelDriverHolder& DriverHolder() { return driver_holder_; }
  ProtectionModuleList& Modules() { return modules_; }
  const std::shared_ptr<EventSubscriptions>& Bus() const { return bus_; }

 private:
  std::shared_ptr<EventSubscriptions> bus_;
  utils::system::WorkerThread worker_;
  DWORD worker_stop_timeout_ms_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  utils::system::Event finished_;
  KernelDriverHolder driver_holder_;
  ProtectionModuleList modules_;
};

}  // namespace core
}  // namespace sdk
