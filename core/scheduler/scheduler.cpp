#include "core/scheduler/scheduler.h"

#include "core/scheduler/task_types.h"
#include "foundation/files/file_functions.h"
#include "foundation/json/json.h"
#include "foundation/logging/debug.h"
#include "foundation/path/path_functions.h"

namespace sdk {
namespace scheduler {

namespace {

using utils::containers::Json;

utils::debug::Debug& Log() { return utils::debug::Debug::Instance(); }

constexpr const wchar_t* kDefaultTaskIds[] = {kTaskScanId,      kTaskUpdateCheckId, kTaskScanReminderId,
                                              kTaskMarketingId, kTaskReviewId,      kTaskRtpId};

TaskCommon* AsCommon(const TaskPointer& task) { return dynamic_cast<TaskCommon*>(task.get()); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// SchedulerCommon

SchedulerCommon::SchedulerCommon(const Bus& bus, const std::wstring& directory) : bus_(bus) { SetPath(directory); }

SchedulerCommon::~SchedulerCommon() {}

bool SchedulerCommon::SetPath(const std::wstring& directory) {
  if (directory.empty() || !utils::filesystem::DirectoryExists(directory)) return false;
  path_ = utils::filesystem::PathHelpers::JoinPath(directory, kFileName);
  return true;
}

TaskPointer SchedulerCommon::CreateTask(const std::wstring& id) {
  Log().Log(utils::debug::kLogDebug, L"[SchedulerCommon::CreateTask] Creating task (%ls)", id.c_str());
  if (id == kTaskScanId) return std::make_shared<TaskScan>(bus_);
  if (id == kTaskUpdateCheckId) return std::make_shared<TaskUpdateCheck>(bus_);
  if (id == kTaskScanReminderId) return std::make_shared<TaskScanReminder>(bus_);
  if (id == kTaskMarketingId) return std::make_shared<TaskMarketing>(bus_);
  if (id == kTaskReviewId) return std::make_shared<TaskReview>(bus_);
  if (id == kTaskRtpId) return std::make_shared<TaskRTP>(bus_);
  return TaskPointer();
}

bool SchedulerCommon::Load(TaskList& list) {
  Log().Log(utils::debug::kLogDebug, L"[SchedulerCommon::Load] Loading tasks...");
  bool loaded = LoadTasks(list);
  bool completed = EnsureDefaultTasks(list);
  return loaded && completed;
}

bool SchedulerCommon::Save(const TaskList& list) {
  Log().Log(utils::debug::kLogDebug, L"[SchedulerCommon::Save] Saving tasks...");
  return SaveTasks(list);
}

bool SchedulerCommon::LoadTasks(TaskList& list) {
  if (path_.empty()) return false;
  Json document;
  if (!document.OpenFile(path_, true) || !document.IsValid()) return false;
  json_t* tasks = document.Get(L"tasks");
  if (Json::GetType(tasks) != Json::kTypeArray || tasks == nullptr) return false;
  for (json_t* element : Json::GetArrayItems(tasks)) {
    std::wstring id = Json::GetString(Json::Get(element, L"id"), L"");
    TaskPointer task = CreateTask(id);
    TaskCommon* common = AsCommon(task);
    if (common == nullptr) continue;
    common->Unserialize(document, element);
    // The type's fixed timing (and the configured scan schedule) replaces the stored one; the
    // stored history stays.
    common->ApplyDefaults(false);
    list.push_back(task);
  }
  return true;
}

bool SchedulerCommon::SaveTasks(const TaskList& list) {
  Json document;
  if (!document.Create(false)) return false;
  json_t* tasks = document.AddArray(L"tasks");
  if (tasks == nullptr) return false;
  for (const TaskPointer& task : list) {
    TaskCommon* common = AsCommon(task);
    if (common == nullptr) continue;
    json_t* element = Json::AppendObject(tasks);
    if (element == nullptr) return false;
    common->Serialize(document, element);
  }
  if (!document.SaveFile(path_)) return false;
  utils::filesystem::ResetFileDacl(path_);
  return true;
}

bool SchedulerCommon::EnsureDefaultTasks(TaskList& list) {
  for (const wchar_t* id : kDefaultTaskIds) {
    bool present = false;
    for (const TaskPointer& task : list) {
      TaskCommon* common = AsCommon(task);
      if (common != nullptr && common->GetId() == id) {
        present = true;
        break;
      }
    }
    if (present) continue;
    TaskPointer task = CreateTask(id);
    if (task) list.push_back(task);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Scheduler

Scheduler::Scheduler(const Bus& bus, const std::wstring& directory)
    : IWorker(kWorkerName, kStartOrder, kStopTimeoutMs), bus_(bus), common_(bus, directory) {
  Subscribe();
  Load();
}

Scheduler::~Scheduler() {
  // No bus request may start a reload (and a save) while the thread is being stopped.
  Unsubscribe();
  // A body still inside a task run gets the destruction's full grace before it is killed.
  Shutdown();
  if (EnterForTeardown()) {
    common_.Save(tasks_);
    lock_.Leave();
  } else {
    Log().Log(utils::debug::kLogWarning, L"[Scheduler] Worker was killed holding the task list; not saved.");
  }
  CleanTasks();
}

bool Scheduler::EnterForTeardown() {
  // A body killed while it held the lock leaves the critical section owned by a dead thread
  // for ever; waiting for it would hang the destruction.
  if (InterlockedCompareExchange(&body_active_, 0, 0) != 0) return lock_.TryEnter();
  lock_.Enter();
  return true;
}

void Scheduler::Subscribe() {
  if (!bus_) return;
  bus_->Subscribe(L"scheduler_reload", this, &Scheduler::OnReload, this, kHandlerPriority);
  bus_->Subscribe(L"scheduler_nextscandate", this, &Scheduler::OnNextScanDate, this, kHandlerPriority);
}

void Scheduler::Unsubscribe() {
  if (bus_) bus_->UnsubscribeAll(this);
}

void Scheduler::Load() {
  utils::system::ScopedLock hold(lock_);
  TaskList loaded;
  common_.Load(loaded);
  for (const TaskPointer& task : loaded) AddTask(task);
}

bool Scheduler::AddTask(const TaskPointer& task) {
  utils::system::ScopedLock hold(lock_);
  if (!task) return false;
  task->LogAdded();
  tasks_.push_back(task);
  return true;
}

TaskPointer Scheduler::FindTask(const std::wstring& id) {
  utils::system::ScopedLock hold(lock_);
  for (const TaskPointer& task : tasks_) {
    TaskCommon* common = AsCommon(task);
    if (common != nullptr && common->GetId() == id) return task;
  }
  return TaskPointer();
}

uint64_t Scheduler::GetNextScanDate() {
  utils::system::ScopedLock hold(lock_);
  TaskPointer task = FindTask(kTaskScanId);
  return task ? task->next_run.Value() : 0;
}

void Scheduler::CleanTasks() {
  Log().Log(utils::debug::kLogDebug, L"[Scheduler::CleanTasks] Removing all tasks...");
  TaskList released;
  if (EnterForTeardown()) {
    released.swap(tasks_);
    lock_.Leave();
  } else {
    // Only the destructor gets here, after the worker is gone and the bus no longer calls in.
    released.swap(tasks_);
  }
}

void Scheduler::Reload() {
  Log().Log(utils::debug::kLogDebug, L"[Scheduler::Reload] Reloading all tasks...");
  utils::system::ScopedLock hold(lock_);
  reload_requested_.store(false);
  for (const TaskPointer& task : tasks_) task->ApplyDefaults(false);
  common_.Save(tasks_);
  if (bus_) bus_->Fire(L"scheduler_reloaded");
}

void Scheduler::RequestReload() {
  if (!lock_.TryEnter()) {
    reload_requested_.store(true);
    return;
  }
  Reload();
  lock_.Leave();
}

bool Scheduler::Save() {
  utils::system::ScopedLock hold(lock_);
  return common_.Save(tasks_);
}

TaskList Scheduler::GetTasks() {
  utils::system::ScopedLock hold(lock_);
  return tasks_;
}

bool Scheduler::RunPass(bool* stale) {
  if (reload_requested_.load() || *stale) Reload();
  *stale = false;

  TaskList pass = GetTasks();
  bool ran = false;
  for (const TaskPointer& task : pass) {
    bool due;
    {
      utils::system::ScopedLock hold(lock_);
      due = task->IsDue();
    }
    // The run itself (a host callback that may take long) holds no lock.
    if (due && task->Run()) {
      utils::system::ScopedLock hold(lock_);
      task->run_count += 1;
      task->last_run_date = utils::DateTime::Now();
      task->ComputeNextRun();
      ran = true;
      common_.Save(pass);
    }
    utils::system::ScopedLock hold(lock_);
    if (task->NeedsReload()) {
      Log().Log(utils::debug::kLogDebug, L"[Scheduler::run] Task %ls needs reload.", task->GetName().c_str());
      *stale = true;
    }
  }
  return ran;
}

void Scheduler::run() {
  InterlockedExchange(&body_active_, 1);
  if (Thread().WaitForStop(kPassIntervalMs)) {
    bool stale = false;
    for (;;) {
      bool ran = RunPass(&stale);
      if (!Thread().WaitForStop(ran ? 0 : kPassIntervalMs)) break;
    }
  }
  InterlockedExchange(&body_active_, 0);
}

core::EventValue Scheduler::OnReload(void* context, const core::EventValueList& /*arguments*/) {
  if (context == nullptr) return core::EventValue(false);
  static_cast<Scheduler*>(context)->RequestReload();
  return core::EventValue(true);
}

core::EventValue Scheduler::OnNextScanDate(void* context, const core::EventValueList& /*arguments*/) {
  if (context == nullptr) return core::EventValue(false);
  return core::EventValue(static_cast<int64_t>(static_cast<Scheduler*>(context)->GetNextScanDate()));
}

}  // namespace scheduler
}  // namespace sdk
