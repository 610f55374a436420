/*
 * Gives each task type its timing and its run. A constructor passes the type's id to TaskCommon,
 * which starts without a schedule, and then calls its own ApplyDefaults(true); that fills the
 * timing members and computes the next run from them. The runs that tell the host something end in
 * FireAndAsk, whose result decides whether the run counts. The configuration is requested over the
 * bus at each use and released afterwards, so a task keeps no reference to it.
 */
#include "core/scheduler/task_types.h"

#include <memory>

#include "core/config/sdk_config.h"
#include "core/config/tx_config.h"
#include "core/scheduler/service_reference.h"
#include "foundation/logging/debug.h"
#include "foundation/text/wide_text.h"

namespace sdk {
namespace scheduler {

namespace {

using utils::DateTime;

constexpr wchar_t kGetConfigEvent[] = L"get_config_callback";

// The product configuration, or null when the core has none or another kind of store.
std::shared_ptr<core::TXConfig> ProductConfig(const TaskCommon::Bus& bus) {
  // RequestService calls the answer as a function that fills a shared_ptr<SDKConfig>, so the base
  // type must be requested and narrowed only afterwards. The cast of an empty reference is empty
  // too.
  return std::dynamic_pointer_cast<core::TXConfig>(RequestService<core::SDKConfig>(bus, kGetConfigEvent));
}

// The fixed timing of a task type; the run maximum becomes unlimited only on reset.
void SetTiming(ITask& task, int32_t start_unit, uint32_t start_units, int32_t repeat_unit, uint32_t repeat_units,
               bool reset) {
  task.interval_start = start_unit;
  task.interval_start_count = start_units;
  task.interval = repeat_unit;
  task.interval_count = repeat_units;
  // With no start date, ITask::Schedule counts from the last run instead of stepping through
  // calendar slots, and NeedsReload stays false.
  task.start_date = DateTime();
  if (reset) task.run_max_count = -1;
  // Must come last, because the computation reads all the members set above. It also logs
  // GetName(), which already resolves to the concrete type inside that type's constructor body.
  task.ComputeNextRun();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TaskScan

TaskScan::TaskScan(const Bus& task_bus) : TaskCommon(kTaskScanId, task_bus) { TaskScan::ApplyDefaults(true); }

TaskScan::~TaskScan() {}

// TaskCommon builds instance_name as the id, "::" and a random part, so the name starts with
// "TaskScan:scan::" and tells instances apart in the log.
std::wstring TaskScan::GetName() { return utils::FormatString(L"TaskScan:%ls", instance_name.c_str()); }

void TaskScan::ApplyDefaults(bool reset) {
  std::shared_ptr<core::SDKConfig> store = RequestService<core::SDKConfig>(bus, kGetConfigEvent);
  // Leaves next_run untouched as well. A new task then still has interval 0 and no next run, so it
  // is not due until the defaults are applied again with a store present.
  if (!store) return;
  if (auto config = std::dynamic_pointer_cast<core::TXConfig>(store)) {
    interval_start = kIntervalMinutes;
    interval_start_count = 5;
    interval = config->GetScheduledScanInterval();
    interval_count = static_cast<uint32_t>(config->GetScheduledScanIntervalCount());
    start_date = config->GetScheduledScanIntervalTime();
    if (reset) {
      // The recorded scan stands in for the last run: with a weekly interval, no start date and a
      // scan three days ago, the next run is four days away. Without reset, the task's own last
      // run is kept.
      last_run_date = config->GetLastScanDate();
      run_max_count = -1;
    }
  }
  // Also reached with a store of another kind; the next run then follows from the members as they
  // were.
  ComputeNextRun();
}

bool TaskScan::Run() { return FireAndAsk(L"scanner_start_requested", {}, L"[TaskScan] Running"); }

// ---------------------------------------------------------------------------------------------
// TaskUpdateCheck (its run is in task_update_check.cpp, beside the version manager it asks)

TaskUpdateCheck::TaskUpdateCheck(const Bus& task_bus) : TaskCommon(kTaskUpdateCheckId, task_bus) {
  TaskUpdateCheck::ApplyDefaults(true);
}

TaskUpdateCheck::~TaskUpdateCheck() {}

std::wstring TaskUpdateCheck::GetName() {
  return utils::FormatString(L"TaskUpdateCheck:%ls", instance_name.c_str());
}

// A task created at 12:00 that never ran is first scheduled for 12:10, the end of the delay. After
// a run at 12:11 the next one is 13:11.
void TaskUpdateCheck::ApplyDefaults(bool reset) { SetTiming(*this, kIntervalMinutes, 10, kIntervalHours, 1, reset); }

// ---------------------------------------------------------------------------------------------
// TaskScanReminder

TaskScanReminder::TaskScanReminder(const Bus& task_bus) : TaskCommon(kTaskScanReminderId, task_bus) {
  TaskScanReminder::ApplyDefaults(true);
}

TaskScanReminder::~TaskScanReminder() {}

std::wstring TaskScanReminder::GetName() {
  return utils::FormatString(L"TaskScanReminder:%ls", instance_name.c_str());
}

void TaskScanReminder::ApplyDefaults(bool reset) { SetTiming(*this, kIntervalMinutes, 30, kIntervalDays, 1, reset); }

// Part days are dropped: 7 days and 23 hours give 7. The 0 for an unset date looks the same as a
// scan made today, so callers must test for the unset date themselves.
int64_t TaskScanReminder::DaysSinceScan(const DateTime& last_scan, const DateTime& now) {
  if (last_scan.IsZero()) return 0;
  return utils::FileTimeDifference(now, last_scan).Value() / utils::kTicksPerDay;
}

bool TaskScanReminder::IsReminderDue(const DateTime& last_scan, const DateTime& now) {
  return last_scan.IsZero() || DaysSinceScan(last_scan, now) >= kReminderDays;
}

bool TaskScanReminder::Run() {
  std::shared_ptr<core::TXConfig> config = ProductConfig(bus);
  // True counts the run, so without a configuration the next attempt comes a day later instead of
  // in every pass.
  if (!config) return true;
  DateTime last_scan = config->GetLastScanDate();
  // Read once, so that the test and the number of days sent to the host agree.
  DateTime now = DateTime::Now();
  if (!IsReminderDue(last_scan, now)) return true;
  core::EventValueList arguments;
  // The host receives 0 when no scan was ever recorded, otherwise 8 or more.
  arguments.emplace_back(DaysSinceScan(last_scan, now));
  return FireAndAsk(L"scan_reminder", arguments, L"[TaskScanReminder] Running");
}

// ---------------------------------------------------------------------------------------------
// TaskMarketing

TaskMarketing::TaskMarketing(const Bus& task_bus) : TaskCommon(kTaskMarketingId, task_bus) {
  TaskMarketing::ApplyDefaults(true);
}

TaskMarketing::~TaskMarketing() {}

std::wstring TaskMarketing::GetName() { return utils::FormatString(L"TaskMarketing:%ls", instance_name.c_str()); }

void TaskMarketing::ApplyDefaults(bool reset) { SetTiming(*this, kIntervalHours, 6, kIntervalDays, 1, reset); }

bool TaskMarketing::Run() { return FireAndAsk(L"marketing_check", {}, L"[TaskMarketing] Running"); }

// ---------------------------------------------------------------------------------------------
// TaskReview

TaskReview::TaskReview(const Bus& task_bus) : TaskCommon(kTaskReviewId, task_bus) { TaskReview::ApplyDefaults(true); }

TaskReview::~TaskReview() {}

std::wstring TaskReview::GetName() { return utils::FormatString(L"TaskReview:%ls", instance_name.c_str()); }

void TaskReview::ApplyDefaults(bool reset) { SetTiming(*this, kIntervalDays, 1, kIntervalDays, 7, reset); }

bool TaskReview::Run() { return FireAndAsk(L"review_check", {}, L"[TaskReview] Running"); }

// ---------------------------------------------------------------------------------------------
// TaskRTP

TaskRTP::TaskRTP(const Bus& task_bus) : TaskCommon(kTaskRtpId, task_bus) { TaskRTP::ApplyDefaults(true); }

TaskRTP::~TaskRTP() {}

std::wstring TaskRTP::GetName() { return L"TaskRTP"; }

void TaskRTP::ApplyDefaults(bool reset) {
  // StartDelaySpan rejects unit 9 before it looks at the count, so the -1 has no effect on the
  // schedule.
  SetTiming(*this, kIntervalNoRepeat, static_cast<uint32_t>(-1), kIntervalMinutes, 15, reset);
}

// Fires no event and skips FireAndAsk, so no running line is logged either.
bool TaskRTP::Run() { return true; }

}  // namespace scheduler
}  // namespace sdk
