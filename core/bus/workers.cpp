#include "core/bus/workers.h"

#include <utility>

#include "foundation/logging/debug.h"

namespace sdk {
namespace core {

using utils::debug::Debug;
using utils::debug::kLogDebug;
using utils::system::IWorker;
using utils::system::ScopedLock;

Workers::~Workers() { StopAll(false); }

bool Workers::Register(const std::wstring& name, std::shared_ptr<IWorker> worker) {
  {
    ScopedLock hold(lock_);
    if (workers_.find(name) == workers_.end()) {
      Debug::Instance().Log(kLogDebug, L"[Workers::Register] Registering worker (%ls)...", name.c_str());
      try {
        workers_.emplace(name, std::move(worker));
      } catch (...) {
        return false;
      }
      return true;
    }
  }
  // Let go outside the lock: the refused worker's destructor may wait for its thread.
  worker.reset();
  return false;
}

bool Workers::Start(const std::wstring& name) {
  ScopedLock hold(lock_);
  const auto found = workers_.find(name);
  if (found == workers_.end() || !found->second) return false;
  IWorker& worker = *found->second;
  if (worker.Thread().IsRunning()) return false;
  Debug::Instance().Log(kLogDebug, L"[Workers::Start] Starting worker (%ls)...", name.c_str());
  return worker.Thread().Start(worker.Name(), true) != 0;
}

void Workers::StartAll() {
  const auto groups = NamesByStartOrder();
  for (const auto& group : groups) {
    for (const std::wstring& name : group.second) Start(name);
  }
}

bool Workers::Stop(const std::wstring& name, bool force, bool already_locked) {
  // Held for the whole stop unless the caller keeps the registry free; the look-up itself is
  // always made under the lock, so a stop never reads the map while another thread changes it.
  ScopedLock hold(already_locked ? nullptr : &lock_);
  bool registered = false;
  // The copy keeps the worker alive while it is being stopped.
  const std::shared_ptr<IWorker> worker = Find(name, &registered);
  if (!registered) return false;
  Debug::Instance().Log(kLogDebug, L"[Workers::Stop] Stopping worker (%ls)...", name.c_str());
  if (!worker) return true;
  if (worker->UseCount() != 0 && !force) return false;
  return StopWorker(*worker);
}

bool Workers::StopAll(bool force) {
  const auto groups = NamesByStartOrder();
  bool all = true;
  for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
    for (const std::wstring& name : group->second) {
      if (!Stop(name, force, true)) all = false;
    }
  }
  return all;
}

void Workers::ReleaseAll() {
  std::map<std::wstring, std::shared_ptr<IWorker>> released;
  {
    ScopedLock hold(lock_);
    released.swap(workers_);
  }
  // Outside the lock: a worker's destructor may wait for its thread.
  released.clear();
}

std::shared_ptr<IWorker> Workers::LockForUse(const std::wstring& name) {
  ScopedLock hold(lock_);
  const auto found = workers_.find(name);
  if (found == workers_.end() || !found->second) return std::shared_ptr<IWorker>();
  Debug::Instance().Log(kLogDebug, L"[Workers::LockForUse] Locking worker (%ls)...", name.c_str());
  found->second->AddUse();
  return found->second;
}

bool Workers::MarkInUse(const std::wstring& name) {
  ScopedLock hold(lock_);
  const auto found = workers_.find(name);
  if (found == workers_.end() || !found->second) return false;
  found->second->AddUse();
  return true;
}

std::map<int32_t, std::vector<std::wstring>> Workers::NamesByStartOrder() {
  std::map<int32_t, std::vector<std::wstring>> groups;
  ScopedLock hold(lock_);
  try {
    // The map is in name order, so each group is too. An empty reference has no start order to
    // group by; stopping it would succeed and starting it would fail, so it is left out.
    for (const auto& entry : workers_) {
      if (entry.second) groups[entry.second->StartOrder()].push_back(entry.first);
    }
  } catch (...) {
  }
  return groups;
}

std::shared_ptr<IWorker> Workers::Find(const std::wstring& name, bool* registered) {
  ScopedLock hold(lock_);
  const auto found = workers_.find(name);
  *registered = found != workers_.end();
  return *registered ? found->second : std::shared_ptr<IWorker>();
}

bool Workers::StopWorker(IWorker& worker) {
  utils::system::WorkerThread& thread = worker.Thread();
  if (!thread.IsRunning()) return true;
  // A negative time-out would wait for ever and hold the core's teardown with it: it gets the
  // grace of a worker destroyed while its thread runs.
  const int32_t timeout = worker.StopTimeout();
  thread.Stop(timeout < 0 ? utils::system::WorkerThread::kDestroyStopTimeoutMs : static_cast<DWORD>(timeout));
  if (!thread.IsRunning()) return true;
  InterlockedIncrement(&killed_);
  return thread.Terminate();
}

}  // namespace core
}  // namespace sdk
