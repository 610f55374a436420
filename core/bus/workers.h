#pragma once
// The registry of the core's named long-lived workers: registered by name, started in ascending
// and stopped in descending start order (name order within one start order), and lent to other
// services with a raised use count. A worker in use is stopped only by a forced stop; nothing
// here lowers the use count.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/sync/synchronization.h"
#include "foundation/sync/templ.h"
#include "system/threads/worker.h"

namespace sdk {
namespace core {

class Workers : public utils::templ::INonCopyable {
 public:
  Workers() = default;
  // Stops every worker that is not in use, then releases the references; a worker in use keeps
  // running until its last holder lets it go.
  ~Workers() override;

  // False when the name is taken: the registered worker stays and this reference is released.
  bool Register(const std::wstring& name, std::shared_ptr<utils::system::IWorker> worker);

  // Starts the worker's thread, named "<worker name>_<thread id>". False when the name is not
  // registered, the thread runs or the start fails.
  bool Start(const std::wstring& name);
  void StartAll();

  // Stop request, wait up to the worker's stop time-out (a negative one: the 5000 ms a worker
  // destroyed while running gets), then kill a thread that still runs.
  // False when the name is not registered, the worker is in use and not forced, or the kill
  // failed. already_locked: the caller keeps the registry free during the wait (StopAll does),
  // so the wait then runs without the registry lock.
  bool Stop(const std::wstring& name, bool force, bool already_locked = false);
  // True when every stop succeeded.
  bool StopAll(bool force);
  // Lets go of every registered worker; one that nobody else holds is destroyed here (its own
  // destructor stops its thread). The registry is empty afterwards.
  void ReleaseAll();

  // The worker with its use count raised, or empty when the name is not registered.
  std::shared_ptr<utils::system::IWorker> LockForUse(const std::wstring& name);
  // Raises the use count; false when the name is not registered.
  bool MarkInUse(const std::wstring& name);

  // How many worker threads a stop has killed so far: a killed thread never closed what it had
  // open.
  LONG KilledCount() const { return InterlockedCompareExchange(const_cast<volatile LONG*>(&killed_), 0, 0); }

 private:
  // Names grouped by start order (ascending), each group in name order.
  std::map<int32_t, std::vector<std::wstring>> NamesByStartOrder();
  std::shared_ptr<utils::system::IWorker> Find(const std::wstring& name, bool* registered);
  bool StopWorker(utils::system::IWorker& worker);

  utils::system::Synchronization lock_;
  std::map<std::wstring, std::shared_ptr<utils::system::IWorker>> workers_;
  volatile LONG killed_ = 0;
};

}  // namespace core
}  // namespace sdk
