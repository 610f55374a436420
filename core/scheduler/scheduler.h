#pragma once
// The scheduler: the worker "Scheduler" that runs the product's recurring tasks when they are
// due and keeps their state in the file "scheduler" of the installation directory.
//
// The file is JSON on one line, not scrambled: {"tasks": [ {task}, ... ]}, one object per task in
// list order (members as TaskCommon::Serialize writes them). It is written after each counted
// run, after each reload and at destruction, never at construction; a missing or damaged file
// means no stored tasks, and the default set is created.
//
// Other services reach the scheduler through the bus only:
//   "scheduler_reload"       -> re-applies every task's defaults; answers true
//   "scheduler_nextscandate" -> the next run of the scan task (64-bit date value, 0 for none)
//   "scheduler_reloaded"     <- fired after each reload
//
// Locking: the task-list lock guards the list and every read or write of a task's timing fields;
// task runs (host callbacks) happen outside it. Lock order: the scheduler lock before the bus
// and configuration locks.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/bus/event_subscriptions.h"
#include "core/bus/event_value.h"
#include "core/scheduler/task.h"
#include "foundation/sync/synchronization.h"
#include "foundation/sync/templ.h"
#include "system/threads/worker.h"

namespace sdk {
namespace scheduler {

using TaskPointer = std::shared_ptr<ITask>;
using TaskList = std::vector<TaskPointer>;

// The scheduler file and the task types: create a task by identifier, load, save, complete the
// default set.
class SchedulerCommon : public utils::templ::INonCopyable {
 public:
  using Bus = std::shared_ptr<core::EventSubscriptions>;

  static constexpr wchar_t kFileName[] = L"scheduler";

  SchedulerCommon(const Bus& bus, const std::wstring& directory);
  ~SchedulerCommon() override;

  // False, path unchanged, for an empty or missing directory.
  bool SetPath(const std::wstring& directory);
  // The file's path; empty when the installation directory did not exist.
  const std::wstring& GetPath() const { return path_; }

  // The task of that type (exact identifier), with its defaults; empty for an unknown id.
  TaskPointer CreateTask(const std::wstring& id);
  // The stored tasks, then the missing defaults. True when the file was read.
  bool Load(TaskList& list);
  bool Save(const TaskList& list);

  // The file's tasks in order (unknown ids dropped, duplicates kept), each given its type's
  // defaults again; false, list unchanged, for a missing or damaged file.
  bool LoadTasks(TaskList& list);
  // The whole list replaces the file; false when nothing was written.
  bool SaveTasks(const TaskList& list);
  // Appends each of the six types that the list lacks, in their fixed order. True.
  bool EnsureDefaultTasks(TaskList& list);

 private:
  Bus bus_;
  std::wstring path_;
};

class Scheduler : public utils::system::IWorker {
 public:
  using Bus = std::shared_ptr<core::EventSubscriptions>;

  static constexpr wchar_t kWorkerName[] = L"Scheduler";
  static constexpr int32_t kStartOrder = 1;
  static constexpr int32_t kStopTimeoutMs = 1000;
  // Between passes, and before the first one.
  static constexpr DWORD kPassIntervalMs = 1000;
  static constexpr int32_t kHandlerPriority = 10;

  // Subscribes and loads the tasks; the worker registry starts the thread.
  Scheduler(const Bus& bus, const std::wstring& directory);
  // Unsubscribes, stops the thread, saves the file and releases the tasks.
  ~Scheduler() override;

  void run() override;

  void Subscribe();
  void Unsubscribe();
  void Load();
  bool AddTask(const TaskPointer& task);
  TaskPointer FindTask(const std::wstring& id);
  // The scan task's next run as its 64-bit value; 0 without the task or a next run.
  uint64_t GetNextScanDate();
  void CleanTasks();
  // Re-applies every task's defaults, saves, fires "scheduler_reloaded"; all under the lock.
  void Reload();
  // Reloads at once when the lock is free (or held by the caller), else at the worker's next pass.
  void RequestReload();
  bool Save();

  // A copy of the list (shared references), for inspection.
  TaskList GetTasks();
  bool IsReloadPending() const { return reload_requested_.load(); }
  SchedulerCommon& Common() { return common_; }

  // One pass of the loop: a pending reload, then every due task. True when a task ran; *stale is
  // set when a task's calendar slot was missed and the next pass must reload.
  bool RunPass(bool* stale);

 private:
  static core::EventValue OnReload(void* context, const core::EventValueList& arguments);
  static core::EventValue OnNextScanDate(void* context, const core::EventValueList& arguments);
  // Teardown takes the lock only when no killed thread can have left it held.
  bool EnterForTeardown();

  utils::system::Synchronization lock_;
  Bus bus_;
  SchedulerCommon common_;
  TaskList tasks_;
  std::atomic<bool> reload_requested_{false};
  // 1 while the worker body runs; still 1 after the body was killed.
  volatile LONG body_active_ = 0;
};

}  // namespace scheduler
}  // namespace sdk
