#pragma once
// The product's six scheduled tasks. None does the work itself: a run fires a named event that
// the core forwards to the host, and a boolean false answer keeps the task due (the host
// postpones it). Their start delays count from the task record's creation, so they only hold back
// the first run after installation.
//
// | type              | id              | start delay | repeat               |
// |-------------------|-----------------|-------------|----------------------|
// | TaskScan          | "scan"          | 5 minutes   | from the configuration |
// | TaskUpdateCheck   | "update_check"  | 10 minutes  | every hour           |
// | TaskScanReminder  | "scan_reminder" | 30 minutes  | every day            |
// | TaskMarketing     | "marketing"     | 6 hours     | every day            |
// | TaskReview        | "review"        | 1 day       | every 7 days         |
// | TaskRTP           | "rtp"           | none        | every 15 minutes     |

#include <cstdint>
#include <string>

#include "core/scheduler/task.h"

namespace sdk {
namespace scheduler {

constexpr wchar_t kTaskScanId[] = L"scan";
constexpr wchar_t kTaskUpdateCheckId[] = L"update_check";
constexpr wchar_t kTaskScanReminderId[] = L"scan_reminder";
constexpr wchar_t kTaskMarketingId[] = L"marketing";
constexpr wchar_t kTaskReviewId[] = L"review";
constexpr wchar_t kTaskRtpId[] = L"rtp";

// The scheduled scan. Its schedule is the configured one ("scheduled_scan_interval", its count
// and "scheduled_scan_interval_time"); with reset its last run is the configured last scan date.
// Without a reachable product configuration the defaults are left as they are.
class TaskScan : public TaskCommon {
 public:
  explicit TaskScan(const Bus& task_bus);
  ~TaskScan() override;
  bool Run() override;
  std::wstring GetName() override;
  void ApplyDefaults(bool reset) override;
};

// Hourly: a forced version check of both software entries; the host hears of it only when one
// of them names a newer version.
class TaskUpdateCheck : public TaskCommon {
 public:
  // Status of a software entry for which the service names a newer version.
  static constexpr int32_t kStatusOutdated = 2;

  explicit TaskUpdateCheck(const Bus& task_bus);
  ~TaskUpdateCheck() override;
  bool Run() override;
  std::wstring GetName() override;
  void ApplyDefaults(bool reset) override;
};

// Daily: a reminder when no scan was ever recorded, or from the eighth day after the last one.
class TaskScanReminder : public TaskCommon {
 public:
  static constexpr int64_t kReminderDays = 8;

  explicit TaskScanReminder(const Bus& task_bus);
  ~TaskScanReminder() override;
  bool Run() override;
  std::wstring GetName() override;
  void ApplyDefaults(bool reset) override;

  // Whole days from the last scan to now, truncated (negative when it lies in the future); 0
  // when no scan was recorded.
  static int64_t DaysSinceScan(const utils::DateTime& last_scan, const utils::DateTime& now);
  // Whether a run at `now` reminds the host.
  static bool IsReminderDue(const utils::DateTime& last_scan, const utils::DateTime& now);
};

class TaskMarketing : public TaskCommon {
 public:
  explicit TaskMarketing(const Bus& task_bus);
  ~TaskMarketing() override;
  bool Run() override;
  std::wstring GetName() override;
  void ApplyDefaults(bool reset) override;
};

class TaskReview : public TaskCommon {
 public:
  explicit TaskReview(const Bus& task_bus);
  ~TaskReview() override;
  bool Run() override;
  std::wstring GetName() override;
  void ApplyDefaults(bool reset) override;
};

// A quarter-hourly tick of real-time protection that only counts.
class TaskRTP : public TaskCommon {
 public:
  explicit TaskRTP(const Bus& task_bus);
  ~TaskRTP() override;
  bool Run() override;
  std::wstring GetName() override;
  void ApplyDefaults(bool reset) override;
};

}  // namespace scheduler
}  // namespace sdk
