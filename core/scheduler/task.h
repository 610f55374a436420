#pragma once
// What every scheduled task has in common: its timing record (repeat unit and count, start
// delay, calendar anchor, last run, run counts), the rule that computes its next run, the due and
// stale tests, its log lines and its form in the scheduler file.
//
// Dates are DateTime values (100-ns units since 1601, UTC); a date of value 0 is unset. Dates
// compare as unsigned 64-bit numbers. The computations also exist in a form that takes "now" as
// an argument, so that they can be checked against fixed dates.

#include <cstdint>
#include <memory>
#include <string>

#include "core/bus/event_subscriptions.h"
#include "core/bus/event_value.h"
#include "foundation/json/json.h"
#include "foundation/sync/templ.h"
#include "foundation/time/date_time.h"

namespace sdk {
namespace scheduler {

// Codes of the repeat interval and of the start delay.
enum IntervalUnit : int32_t {
  kIntervalNone = 0,      // repeat: no schedule at all; delay: none
  kIntervalSeconds = 1,
  kIntervalMinutes = 2,
  kIntervalHours = 3,
  kIntervalDays = 4,
  kIntervalWeeks = 5,     // count x 7 days
  kIntervalMonths = 6,    // count x 30 days; no start delay
  kIntervalOnce = 8,      // one run, then never again; no start delay
  kIntervalNoRepeat = 9,  // no repeat; as a start delay: none
};

// A calendar slot missed by this much is not run late.
constexpr int64_t kLateRunWindow = 2 * utils::kTicksPerHour;

// The span of `count` repeat units for units 1 to 6; false (no span) for any other unit.
// Counts are unsigned; weeks and months are counted in 64 bits, so a large count cannot wrap.
bool RepeatSpan(int32_t unit, uint32_t count, utils::Duration* span);
// The span of a start delay: units 1 to 5 only.
bool StartDelaySpan(int32_t unit, uint32_t count, utils::Duration* span);

class ITask : public utils::templ::IPolymorphic {
 public:
  ITask(int32_t interval_unit, uint32_t interval_units, int32_t start_unit, uint32_t start_units,
        const std::wstring& instance, const utils::DateTime& start);
  ~ITask() override;

  // The task's work; true when the run counts as done.
  virtual bool Run() = 0;
  // The display name used in log lines.
  virtual std::wstring GetName() = 0;
  // Sets the type's default timing and recomputes the next run; nothing here.
  virtual void ApplyDefaults(bool reset);

  // Recomputes next_run from the current time (or the given one) and logs the result.
  void ComputeNextRun();
  void ComputeNextRun(const utils::DateTime& now);
  // Due now: the next run has passed (a calendar slot only within two hours of it).
  bool IsDue() const;
  // A calendar slot was missed by more than two hours: the schedule must be recomputed.
  bool NeedsReload() const;

  // The pure forms. NextRunAt gives what ComputeNextRun would store.
  utils::DateTime NextRunAt(const utils::DateTime& now) const;
  bool IsDueAt(const utils::DateTime& now) const;
  bool NeedsReloadAt(const utils::DateTime& now) const;

  void LogAdded();
  // Logs the running line; true.
  bool LogRun();

  int32_t interval;
  uint32_t interval_count;
  utils::DateTime last_run_date;
  utils::DateTime last_set_interval_date;  // creation of the task record; the start delay counts from it
  int32_t interval_start;
  utils::DateTime start_date;
  utils::DateTime next_run;
  uint32_t interval_start_count;
  uint32_t run_count;
  int32_t run_max_count;  // -1: unlimited
  std::wstring instance_name;

 private:
  // The next run, or false when the computation stops without one and without a log line.
  bool Schedule(const utils::DateTime& now, utils::DateTime* next) const;
  bool CalendarSlot(const utils::DateTime& now, utils::DateTime* slot) const;
  void LogState(const wchar_t* action);
};

// A task of one of the product's types: its identifier, the bus through which it reaches the
// rest of the core, and its stored form.
class TaskCommon : public ITask {
 public:
  using Bus = std::shared_ptr<core::EventSubscriptions>;

  static constexpr size_t kInstanceDigits = 8;

  // No schedule yet (interval 0, start delay "none"); the type's constructor applies its defaults.
  TaskCommon(const std::wstring& task_id, const Bus& task_bus);
  ~TaskCommon() override;

  std::wstring GetId() const { return id; }
  const Bus& GetBus() const { return bus; }

  // The ten stored members into the object node.
  virtual void Serialize(utils::containers::Json& document, json_t* node);
  // Reads them back; next_run and instance_name are left alone (the caller recomputes).
  virtual void Unserialize(utils::containers::Json& document, json_t* node);

 protected:
  // Fires the event when there is a bus. A boolean false answer means the run does not count
  // (false, nothing logged); any other answer, no answer or no bus: the running line, the run
  // line, true.
  bool FireAndAsk(const wchar_t* event, const core::EventValueList& arguments, const wchar_t* running_line);

  std::wstring id;
  Bus bus;
};

// A stored date: an integer node exactly, a real node through double precision; a negative,
// non-finite or out-of-range number is unset.
utils::DateTime ReadStoredDate(json_t* node, const std::wstring& key);

}  // namespace scheduler
}  // namespace sdk
