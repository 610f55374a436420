#include "system/tasks/scheduled_task.h"

#include <windows.h>

#include <memory>
#include <utility>

namespace utils {
namespace system {

namespace {

using namespace utils::com;

bool CreateTaskV2(ITaskSchedulerV2Com& service, const ScheduledTaskInfo& task, HRESULT* error) {
  std::unique_ptr<IFolderTaskSchedulerV2> folder = service.GetFolder(task.folder);
  if (!folder) return false;
  std::unique_ptr<ITaskSchedulerV2Definition> definition = service.NewTask();
  if (!definition) return false;

  std::unique_ptr<ITaskSchedulerV2Settings> settings = definition->GetSettings();
  if (!settings) return false;
  settings->SetDisallowStartIfOnBatteries(false);
  settings->SetStopIfGoingOnBatteries(false);
  settings.reset();

  std::unique_ptr<ITaskSchedulerV2Principal> principal = definition->GetPrincipal();
  if (!principal) return false;
  principal->SetRunLevel(task.highest_privileges ? kTaskRunLevelHighest : kTaskRunLevelLua);
  principal->SetLogonType(task.interactive_logon ? kTaskLogonInteractiveToken : kTaskLogonNone);
  principal.reset();

  std::unique_ptr<ITaskSchedulerV2ActionsCollection> actions = definition->GetActions();
  if (!actions) return false;
  std::unique_ptr<ITaskSchedulerV2Action> action = actions->Create(kTaskActionExec);
  if (!action) return false;
  std::unique_ptr<ITaskSchedulerV2ActionExec> exec = action->AsExecAction();
  if (!exec) return false;
  exec->SetPath(task.application_path);
  exec->SetArguments(task.parameters);
  exec->SetWorkingDirectory(task.working_directory);
  exec.reset();
  action.reset();
  actions.reset();

  // A log-on trigger with no further settings fires at the log-on of any user. Without one the
  // task is still registered.
  std::unique_ptr<ITaskSchedulerV2TriggersCollection> triggers = definition->GetTriggers();
  if (triggers) triggers->Create(kTaskTriggerLogon);
  triggers.reset();

  std::unique_ptr<ITaskSchedulerV2Object> registered =
      folder->RegisterTaskDefinition(task.task_name, *definition, kTaskCreateOrUpdate, kTaskLogonInteractiveToken,
                                     error);
  return registered != nullptr;
}

bool CreateTaskV1(ITaskSchedulerV1Com& scheduler, const ScheduledTaskInfo& task, HRESULT* error) {
  std::unique_ptr<ITaskSchedulerV1Object> item = scheduler.NewWorkItem(task.task_name, error);
  if (!item) return false;
  if (!item->Save()) return false;
  item.reset();

  item = scheduler.Activate(task.task_name);
  if (!item) return false;
  item->SetApplicationName(task.application_path);
  item->SetParameters(task.parameters);
  item->SetWorkingDirectory(task.working_directory);
  return item->Save();
}

bool DeleteTaskV2(ITaskSchedulerV2Com& service, const ScheduledTaskInfo& task, HRESULT* error) {
  std::unique_ptr<IFolderTaskSchedulerV2> folder = service.GetFolder(task.folder);
  if (!folder) return false;
  if (std::unique_ptr<ITaskSchedulerV2Object> registered = folder->GetTask(task.task_name)) {
    registered->StopIfRunning(error);
  }
  return folder->DeleteTask(task.task_name, error);
}

// The scheduler service reads a work item's file whenever it changes: a delete that meets such a
// read fails with a sharing violation, and is tried again for a while.
constexpr DWORD kSharedWorkItemRetryMs = 2000;
constexpr DWORD kSharedWorkItemStepMs = 50;

bool DeleteTaskV1(ITaskSchedulerV1Com& scheduler, const ScheduledTaskInfo& task, HRESULT* error) {
  if (scheduler.IsEmpty()) return false;
  if (std::unique_ptr<ITaskSchedulerV1Object> item = scheduler.Activate(task.task_name)) {
    item->StopIfRunning(error);
  }
  for (DWORD waited = 0;; waited += kSharedWorkItemStepMs) {
    HRESULT attempt = S_OK;
    if (scheduler.Delete(task.task_name, &attempt)) return true;
    if (attempt != HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) || waited >= kSharedWorkItemRetryMs) {
      if (error) *error = attempt;
      return false;
    }
    Sleep(kSharedWorkItemStepMs);
  }
}

void QueryTaskV2(ITaskSchedulerV2Com& service, const std::wstring& folder_path, const std::wstring& task_name,
                 ScheduledTaskInfo* info) {
  std::unique_ptr<IFolderTaskSchedulerV2> folder = service.GetFolder(folder_path);
  if (!folder) return;
  std::unique_ptr<ITaskSchedulerV2Object> registered = folder->GetTask(task_name);
  if (!registered) return;
  std::unique_ptr<ITaskSchedulerV2Definition> definition = registered->GetDefinition();
  if (!definition) return;
  std::unique_ptr<ITaskSchedulerV2ActionsCollection> actions = definition->GetActions();
  if (!actions) return;
  std::unique_ptr<ITaskSchedulerV2Principal> principal = definition->GetPrincipal();
  if (!principal) return;

  info->highest_privileges = principal->GetRunLevel() == kTaskRunLevelHighest;
  info->interactive_logon = principal->GetLogonType() == kTaskLogonInteractiveToken;
  for (const std::unique_ptr<ITaskSchedulerV2Action>& action : actions->List()) {
    if (action->GetType() != kTaskActionExec) continue;
    // The first executable action decides; later actions are not read.
    std::unique_ptr<ITaskSchedulerV2ActionExec> exec = action->AsExecAction();
    if (!exec) break;
    info->task_name = task_name;
    info->application_path = exec->GetPath();
    info->parameters = exec->GetArguments();
    info->working_directory = exec->GetWorkingDirectory();
    break;
  }
}

void QueryTaskV1(ITaskSchedulerV1Com& scheduler, const std::wstring& task_name, ScheduledTaskInfo* info) {
  std::unique_ptr<ITaskSchedulerV1Object> item = scheduler.Activate(task_name);
  if (!item) return;
  info->task_name = task_name;
  info->application_path = item->GetApplicationName();
  info->parameters = item->GetParameters();
  info->working_directory = item->GetWorkingDirectory();
}

}  // namespace

bool CreateScheduledTask(const ScheduledTaskInfo& task, HRESULT* error) {
  try {
    TaskSchedulerConnection connection;
    switch (task.version) {
      case 2:
        return CreateTaskV2(connection.v2, task, error);
      case 1:
        return CreateTaskV1(connection.v1, task, error);
      default:
        return false;
    }
  } catch (...) {
    return false;
  }
}

bool DeleteScheduledTask(const ScheduledTaskInfo& task, HRESULT* error) {
  try {
    TaskSchedulerConnection connection;
    switch (task.version) {
      case 2:
        return DeleteTaskV2(connection.v2, task, error);
      case 1:
        return DeleteTaskV1(connection.v1, task, error);
      default:
        return false;
    }
  } catch (...) {
    return false;
  }
}

ScheduledTaskInfo QueryScheduledTask(int32_t version, const std::wstring& folder, const std::wstring& task_name) {
  ScheduledTaskInfo info;
  info.version = version;
  try {
    TaskSchedulerConnection connection;
    if (version == 2) {
      QueryTaskV2(connection.v2, folder, task_name, &info);
    } else if (version == 1) {
      QueryTaskV1(connection.v1, task_name, &info);
    }
  } catch (...) {
    // Only copying texts can throw (no memory): report the task as absent.
    ScheduledTaskInfo empty;
    empty.version = version;
    return empty;
  }
  return info;
}

}  // namespace system
}  // namespace utils
