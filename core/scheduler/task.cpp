#include "core/scheduler/task.h"

#include <cmath>
#include <limits>

#include "foundation/encoding/random.h"
#include "foundation/logging/debug.h"

namespace sdk {
namespace scheduler {

namespace {

using utils::DateTime;
using utils::Duration;
using utils::containers::Json;

constexpr uint64_t kMaxDateValue = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// value - ticks, never below 0.
uint64_t SubtractClamped(uint64_t value, uint64_t ticks) { return ticks > value ? 0 : value - ticks; }

utils::debug::Debug& Log() { return utils::debug::Debug::Instance(); }

}  // namespace

bool RepeatSpan(int32_t unit, uint32_t count, Duration* span) {
  const int64_t units = static_cast<int64_t>(count);
  switch (unit) {
    case kIntervalSeconds: *span = utils::DurationFromSeconds(units); return true;
    case kIntervalMinutes: *span = utils::DurationFromMinutes(units); return true;
    case kIntervalHours: *span = utils::DurationFromHours(units); return true;
    case kIntervalDays: *span = utils::DurationFromDays(units); return true;
    case kIntervalWeeks: *span = utils::DurationFromDays(units * 7); return true;
    case kIntervalMonths: *span = utils::DurationFromDays(units * 30); return true;
    default: return false;
  }
}

bool StartDelaySpan(int32_t unit, uint32_t count, Duration* span) {
  if (unit < kIntervalSeconds || unit > kIntervalWeeks) return false;
  return RepeatSpan(unit, count, span);
}

// ---------------------------------------------------------------------------------------------
// ITask

ITask::ITask(int32_t interval_unit, uint32_t interval_units, int32_t start_unit, uint32_t start_units,
             const std::wstring& instance, const DateTime& start)
    : interval(interval_unit),
      interval_count(interval_units),
      last_run_date(),
      last_set_interval_date(DateTime::Now()),
      interval_start(start_unit),
      start_date(start),
      next_run(),
      interval_start_count(start_units),
      run_count(0),
      run_max_count(-1),
      instance_name(instance) {
  // The display name is not available while the base is being built, so this first computation
  // is not logged; the task types compute (and log) again once their defaults are set.
  DateTime next;
  if (Schedule(DateTime::Now(), &next)) next_run = next;
}

ITask::~ITask() {}

void ITask::ApplyDefaults(bool /*reset*/) {}

void ITask::ComputeNextRun() { ComputeNextRun(DateTime::Now()); }

void ITask::ComputeNextRun(const DateTime& now) {
  next_run = DateTime();
  DateTime next;
  if (!Schedule(now, &next)) return;
  next_run = next;
  Log().Log(utils::debug::kLogDebug, L"[ITask] %ls, updated [next run: %ls]", GetName().c_str(),
            next_run.ToString(false).c_str());
}

DateTime ITask::NextRunAt(const DateTime& now) const {
  DateTime next;
  if (!Schedule(now, &next)) return DateTime();
  return next;
}

bool ITask::Schedule(const DateTime& now, DateTime* next) const {
  *next = DateTime();
  if (interval == kIntervalNone) return false;
  if (run_max_count != -1 && static_cast<int32_t>(run_count) >= run_max_count) return false;

  uint64_t threshold = 0;  // end of the start delay; 0 when there is none
  Duration delay;
  if (StartDelaySpan(interval_start, interval_start_count, &delay)) {
    threshold = last_set_interval_date.Add(delay).Value();
  }

  DateTime candidate;
  if (!start_date.IsZero()) {
    if (!CalendarSlot(now, &candidate)) return false;
  } else if (last_run_date.IsZero()) {
    candidate = now;
  } else if (interval == kIntervalOnce) {
    // Reaches the log line with no next run once the single run is done.
    if (run_count == 0) candidate = now;
  } else {
    Duration span;
    // A zero count would make the last run the next one again, a run in every pass.
    if (!RepeatSpan(interval, interval_count, &span) || span.Value() <= 0) return false;
    candidate = last_run_date.Add(span);
  }

  if (!candidate.IsZero() && threshold != 0 && candidate.Value() <= threshold) candidate = DateTime(threshold);
  *next = candidate;
  return true;
}

// The first slot start_date + k x interval (k >= 0) that lies neither before the last run nor
// more than two hours in the past. Computed in one step; stepping one interval at a time gives
// the same slot.
bool ITask::CalendarSlot(const DateTime& now, DateTime* slot) const {
  uint64_t earliest = SubtractClamped(now.Value(), static_cast<uint64_t>(kLateRunWindow));
  if (!last_run_date.IsZero() && last_run_date.Value() > earliest) earliest = last_run_date.Value();

  const uint64_t start = start_date.Value();
  if (start >= earliest) {
    *slot = start_date;
    return true;
  }
  if (interval == kIntervalOnce) {
    // A missed single run happens at once, unless it already happened; a last run that lies
    // after now (a clock set back) leaves nothing to do instead of stepping for ever.
    if (run_count != 0 || now.Value() < earliest) return false;
    *slot = now;
    return true;
  }
  Duration span;
  // A zero count never moves the cursor: no next run.
  if (!RepeatSpan(interval, interval_count, &span) || span.Value() <= 0) return false;
  const uint64_t step = static_cast<uint64_t>(span.Value());
  const uint64_t distance = earliest - start;
  const uint64_t steps = distance / step + (distance % step != 0 ? 1 : 0);
  if (start > kMaxDateValue || steps > (kMaxDateValue - start) / step) return false;  // beyond the calendar
  *slot = DateTime(start + steps * step);
  return true;
}

bool ITask::IsDue() const { return IsDueAt(DateTime::Now()); }

bool ITask::IsDueAt(const DateTime& now) const {
  if (next_run.IsZero()) return false;
  if (start_date.IsZero()) return now > next_run;
  return now > next_run && now < next_run.Add(Duration(kLateRunWindow));
}

bool ITask::NeedsReload() const { return NeedsReloadAt(DateTime::Now()); }

bool ITask::NeedsReloadAt(const DateTime& now) const {
  if (start_date.IsZero() || next_run.IsZero()) return false;
  return now > next_run.Add(Duration(kLateRunWindow));
}

void ITask::LogState(const wchar_t* action) {
  std::wstring format = std::wstring(action) +
                        L" %ls [interval: %d/%d] [start: %d/%d] [run: %d/%d] [last run: %ls] [last set: %ls] "
                        L"[next run: %ls]";
  Log().Log(utils::debug::kLogDebug, format.c_str(), GetName().c_str(), interval, static_cast<int32_t>(interval_count),
            interval_start, static_cast<int32_t>(interval_start_count), static_cast<int32_t>(run_count), run_max_count,
            last_run_date.ToString(false).c_str(), last_set_interval_date.ToString(false).c_str(),
            next_run.ToString(false).c_str());
}

void ITask::LogAdded() { LogState(L"[ITask] Added"); }

bool ITask::LogRun() {
  LogState(L"[ITask] Running");
  return true;
}

// ---------------------------------------------------------------------------------------------
// TaskCommon

TaskCommon::TaskCommon(const std::wstring& task_id, const Bus& task_bus)
    : ITask(kIntervalNone, 0, kIntervalNoRepeat, 0, task_id + L"::" + utils::RandomHexString(kInstanceDigits, true),
            DateTime()),
      id(task_id),
      bus(task_bus) {}

TaskCommon::~TaskCommon() {}

void TaskCommon::Serialize(Json& /*document*/, json_t* node) {
  Json::SetString(node, L"id", id);
  Json::SetInteger(node, L"interval", static_cast<int64_t>(interval));
  Json::SetInteger(node, L"interval_count", static_cast<int64_t>(interval_count));
  Json::SetInteger(node, L"last_run_date", static_cast<int64_t>(last_run_date.Value()));
  Json::SetInteger(node, L"last_set_interval_date", static_cast<int64_t>(last_set_interval_date.Value()));
  Json::SetInteger(node, L"interval_start", static_cast<int64_t>(interval_start));
  Json::SetInteger(node, L"interval_start_count", static_cast<int64_t>(interval_start_count));
  Json::SetInteger(node, L"run_count", static_cast<int64_t>(run_count));
  Json::SetInteger(node, L"run_max_count", static_cast<int64_t>(run_max_count));
  Json::SetInteger(node, L"start_date", static_cast<int64_t>(start_date.Value()));
}

void TaskCommon::Unserialize(Json& /*document*/, json_t* node) {
  // Counts are kept as their low 32 bits, so 4294967295 reads back as -1.
  auto count = [node](const wchar_t* key) {
    return static_cast<uint32_t>(static_cast<uint64_t>(Json::GetInteger(Json::Get(node, key), 0)));
  };
  id = Json::GetString(Json::Get(node, L"id"), L"");
  interval = static_cast<int32_t>(count(L"interval"));
  interval_count = count(L"interval_count");
  last_run_date = ReadStoredDate(node, L"last_run_date");
  last_set_interval_date = ReadStoredDate(node, L"last_set_interval_date");
  interval_start = static_cast<int32_t>(count(L"interval_start"));
  interval_start_count = count(L"interval_start_count");
  run_count = count(L"run_count");
  // An older or partial file without a maximum means no limit, as for a new task; a stored 0
  // stays 0.
  run_max_count = Json::Get(node, L"run_max_count") ? static_cast<int32_t>(count(L"run_max_count")) : -1;
  start_date = ReadStoredDate(node, L"start_date");
}

bool TaskCommon::FireAndAsk(const wchar_t* event, const core::EventValueList& arguments,
                            const wchar_t* running_line) {
  if (bus) {
    core::EventValue answer = bus->Fire(event, arguments);
    if (answer.type == core::kEventValueBool && !answer.flag) return false;
  }
  Log().Log(utils::debug::kLogDebug, L"%ls", running_line);
  return LogRun();
}

DateTime ReadStoredDate(json_t* node, const std::wstring& key) {
  json_t* member = Json::Get(node, key);
  int type = Json::GetType(member);
  if (type == Json::kTypeInteger) {
    int64_t value = Json::GetInteger(member, 0);
    return value > 0 ? DateTime(static_cast<uint64_t>(value)) : DateTime();
  }
  double number = Json::GetNumber(member, 0.0);
  // Anything a date cannot be (negative, not finite, beyond 2^63) reads as unset rather than
  // reaching an undefined conversion.
  if (!std::isfinite(number) || number < 1.0 || number >= 9223372036854775808.0) return DateTime();
  return DateTime(static_cast<uint64_t>(number));
}

}  // namespace scheduler
}  // namespace sdk
