#pragma once
// The product's log-on task: created, read and deleted through Task Scheduler 2.0 or 1.0.
//
// Every function builds its own connection to both Task Scheduler versions and releases every
// interface before it returns. The calling thread must have COM initialised (ComInitializer,
// apartment-threaded). Nothing here throws or logs.

#include <windows.h>

#include <cstdint>
#include <string>

#include "system/com/task_scheduler_com.h"

namespace utils {
namespace system {

struct ScheduledTaskInfo {
  std::wstring task_name;         // 2.0: path below the folder; 1.0: the work item's name
  std::wstring application_path;  // the program the action starts
  std::wstring reserved_text;     // kept for the record's layout; nothing reads or writes it
  std::wstring folder;            // 2.0 folder path, empty for the root folder; 1.0 ignores it
  std::wstring parameters;
  std::wstring working_directory;
  int32_t version = 0;               // 1 (Task Scheduler 1.0) or 2 (Task Scheduler 2.0); others fail
  bool highest_privileges = false;   // 2.0: run level highest
  bool interactive_logon = false;    // 2.0: the principal's log-on type is the interactive token
  bool reserved_flag = false;        // kept for the record's layout; nothing reads or sets it
};

// Both service wrappers, built (the 2.0 one connected) whatever version is used; the 2.0
// wrapper is destroyed first.
struct TaskSchedulerConnection {
  com::ITaskSchedulerV1Com v1;
  com::ITaskSchedulerV2Com v2;
};

// Creates the task with a log-on trigger (2.0), or replaces a 2.0 task of the same name.
// A failing HRESULT of the work-item creation (1.0) or of the registration (2.0) goes to error.
bool CreateScheduledTask(const ScheduledTaskInfo& task, HRESULT* error = nullptr);
// Stops the task when it runs, then deletes it; only the name, the folder and the version are
// read. A failing HRESULT of the stop or of the deletion goes to error.
bool DeleteScheduledTask(const ScheduledTaskInfo& task, HRESULT* error = nullptr);
// The task as registered. Its task name is empty when the task does not exist or (2.0) has no
// executable action; then the caller treats it as absent.
ScheduledTaskInfo QueryScheduledTask(int32_t version, const std::wstring& folder, const std::wstring& task_name);

}  // namespace system
}  // namespace utils
