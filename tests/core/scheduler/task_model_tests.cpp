// The task timing rules, checked as pure functions of fixed dates, and the stored form.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/scheduler/task.h"
#include "foundation/json/json.h"
#include "foundation/logging/debug.h"
#include "tests/core/scheduler/scheduler_test_support.h"
#include "tests/support/test_files.h"

using namespace scheduler_test;
using sdk::scheduler::ITask;
using sdk::scheduler::TaskCommon;
using txtest::ReadBytes;
using utils::containers::Json;

namespace {

// Checks when a task is next due, when it counts as missed, and how its record is stored. Timing
// rows are copied into a minimal task by Apply, and the task is then asked about fixed moments, so
// most results do not depend on the clock. NextRunAt returns a date without being given one to
// store, while ComputeNextRun fills next_run, which IsDueAt and NeedsReloadAt then judge. The
// later tests pass the same fields through JSON and through the log.
constexpr int64_t kSecond = utils::kTicksPerSecond;
constexpr int64_t kMinute = utils::kTicksPerMinute;
constexpr int64_t kHour = utils::kTicksPerHour;
constexpr int64_t kDay = utils::kTicksPerDay;
// Largest date that still fits a signed 64-bit value; a repeat that would overflow is expected to
// stop here instead of wrapping round.
constexpr uint64_t kLastDate = 0x7FFFFFFFFFFFFFFFULL;

// Smallest concrete task: it supplies the overrides and leaves all timing to TaskCommon, so a
// failing row points at the shared rules and not at a task type.
class ProbeTask : public TaskCommon {
 public:
  explicit ProbeTask(const Bus& task_bus = nullptr) : TaskCommon(L"probe", task_bus) {}
  bool Run() override { return true; }
  std::wstring GetName() override { return L"Probe:" + instance_name; }
};

// 2024-03-10, a Sunday; the creation time of most records below.
const DateTime kDay0 = Utc(2024, 3, 10);
// Noon, so a slot at 08:00 on the same day lies four hours before the record's creation. Start
// delays in the table are counted from this moment.
const DateTime kCreated = Utc(2024, 3, 10, 12, 0, 0);

// The schedule fields of one table row. The defaults match those of a new task: start unit 9 gives
// no delay, and a maximum of -1 means unlimited runs.
struct Timing {
  // Units as the table exercises them: 1 seconds, 2 minutes, 3 hours, 4 days, 5 weeks, 6 blocks of
  // thirty days, 8 once. With 0 there is no schedule, and 7, 9 or a value out of range gives no
  // repeat after a run.
  int32_t interval = 0;
  uint32_t count = 0;
  int32_t start_unit = 9;
  uint32_t start_count = 0;
  DateTime start;
  DateTime last;
  uint32_t runs = 0;
  int32_t max_runs = -1;
};

// Overwrites the timing fields but leaves next_run alone, so a test that reads next_run must call
// ComputeNextRun or set it afterwards.
void Apply(ITask& task, const Timing& timing) {
  task.interval = timing.interval;
  task.interval_count = timing.count;
  task.interval_start = timing.start_unit;
  task.interval_start_count = timing.start_count;
  // Replaces the creation time stamped by the constructor. Without this the start delay would
  // count from the real clock and the expected dates would not hold.
  task.last_set_interval_date = kCreated;
  task.start_date = timing.start;
  task.last_run_date = timing.last;
  task.run_count = timing.runs;
  task.run_max_count = timing.max_runs;
}

struct NextRunCase {
  const char* name;
  Timing timing;
  DateTime now;
  DateTime expected;  // zero: no next run
};

// With start left zero there are no calendar slots, and the next run is measured from the last
// one: unit 2, count 15 and a last run at 14:00 give 14:15.
Timing Repeat(int32_t unit, uint32_t count, DateTime last = DateTime(), uint32_t runs = 0) {
  Timing timing;
  timing.interval = unit;
  timing.count = count;
  timing.last = last;
  timing.runs = runs;
  return timing;
}

// A start date fixes a grid of slots: with a daily unit and a start at 08:00, a run at 08:00:05 is
// followed by 08:00 the next day, not 08:00:05.
Timing Calendar(int32_t unit, uint32_t count, DateTime start, DateTime last = DateTime(), uint32_t runs = 0) {
  Timing timing = Repeat(unit, count, last, runs);
  timing.start = start;
  return timing;
}

// Takes the row by value and returns the changed copy, so it can wrap Repeat or Calendar inside
// the table.
Timing Delayed(Timing timing, int32_t start_unit, uint32_t start_count) {
  timing.start_unit = start_unit;
  timing.start_count = start_count;
  return timing;
}

Timing Limited(Timing timing, int32_t max_runs) {
  timing.max_runs = max_runs;
  return timing;
}

// Rows combine four rules: the start delay is a lower bound, calendar slots stay reachable for two
// hours, a reached run maximum ends the schedule, and units without repeat stop after a run. Each
// row starts from a new task, so their order has no effect.
std::vector<NextRunCase> NextRunCases() {
  // 15:00, one hour after the last run below. A 15-minute repeat therefore falls at 14:15, and the
  // expected result stays in the past instead of being lifted to now.
  const DateTime now = Plus(kCreated, 3 * kHour);
  // In the delay rows a ten-minute delay from 12:00 ends at 12:10. It holds back a first run, but
  // a run at 12:20 already repeats at 12:35, so the delay no longer matters. A six-hour delay
  // moves a 13:00 slot to 18:00.
  const DateTime last = Plus(kCreated, 2 * kHour);
  // The two-hour limit is inclusive here: at 10:00 the 08:00 slot is still returned, at 10:30 it
  // is the next day's. The row in seconds shows the same edge, since at 12:00 the oldest slot
  // still reachable is 10:00.
  const DateTime at0800 = Plus(kDay0, 8 * kHour);
  // Two weeks are 14 days: after 100 days, slot 98 is missed by more than two hours, so slot 112
  // follows. For the week count, 613566757 * 7 is 2^32 + 3 days, which 32-bit arithmetic would
  // turn into 3 days; the repeat is held at the last date instead, whereas a calendar slot beyond
  // that date gives no run. A missed once-only start runs now, unlike a missed slot of unit 9.
  return {
      {"no schedule", Repeat(0, 5), now, DateTime()},
      {"first run is now", Repeat(2, 15), now, now},
      {"repeat after the last run", Repeat(2, 15, last, 1), now, Plus(last, 15 * kMinute)},
      {"start delay holds back the first run", Delayed(Repeat(2, 15), 2, 10), Plus(kCreated, kMinute),
       Plus(kCreated, 10 * kMinute)},
      {"start delay ignored once it has passed", Delayed(Repeat(2, 15, Plus(kCreated, 20 * kMinute), 1), 2, 10),
       Plus(kCreated, 21 * kMinute), Plus(kCreated, 35 * kMinute)},
      {"start delay in hours lifts a calendar slot", Delayed(Calendar(4, 1, Plus(kCreated, kHour)), 3, 6), kCreated,
       Plus(kCreated, 6 * kHour)},
      {"start delay of unit 6 is none", Delayed(Repeat(2, 15), 6, 10), kCreated, kCreated},
      {"calendar slot within two hours", Calendar(4, 1, at0800), Plus(at0800, 90 * kMinute), at0800},
      {"calendar slot missed by more than two hours", Calendar(4, 1, at0800), Plus(at0800, 150 * kMinute),
       Plus(at0800, kDay)},
      {"calendar slot exactly two hours back", Calendar(4, 1, at0800), Plus(at0800, 2 * kHour), at0800},
      {"calendar steps past the last run", Calendar(4, 1, at0800, Plus(at0800, 5 * kSecond), 1),
       Plus(at0800, kMinute), Plus(at0800, kDay)},
      {"calendar weeks from a start months back", Calendar(5, 2, at0800), Plus(at0800, 100 * kDay),
       Plus(at0800, 112 * kDay)},
      {"calendar seconds from ten years back", Calendar(1, 1, Plus(kDay0, -3650 * kDay)), kCreated,
       Plus(kCreated, -2 * kHour)},
      {"once with a future start", Calendar(8, 0, Plus(kDay0, kDay)), kDay0, Plus(kDay0, kDay)},
      {"once after its run", Calendar(8, 0, at0800, Plus(at0800, kSecond), 1), Plus(at0800, kMinute), DateTime()},
      {"once missed long ago runs now", Calendar(8, 0, Plus(kDay0, -10 * kDay)), kDay0, kDay0},
      {"once with a last run ahead of now", Calendar(8, 0, Plus(kDay0, -kDay), Plus(kDay0, kDay)), kDay0, DateTime()},
      {"once without a start runs now", Repeat(8, 0), now, now},
      {"once without a start after its run", Repeat(8, 0, last, 1), now, DateTime()},
      {"run maximum reached", Limited(Repeat(3, 1, last, 3), 3), now, DateTime()},
      {"run maximum not reached", Limited(Repeat(3, 1, last, 2), 3), now, Plus(last, kHour)},
      {"run maximum unlimited", Limited(Repeat(3, 1, last, 100000), -1), now, Plus(last, kHour)},
      {"run maximum zero never runs", Limited(Repeat(3, 1), 0), now, DateTime()},
      {"unit without repeat runs once", Repeat(9, 1), now, now},
      {"unit without repeat after its run", Repeat(9, 1, last, 1), now, DateTime()},
      {"unit 7 after a run", Repeat(7, 1, last, 1), now, DateTime()},
      {"unit out of range after a run", Repeat(42, 1, last, 1), now, DateTime()},
      {"negative unit after a run", Repeat(-1, 1, last, 1), now, DateTime()},
      {"unit without repeat at a future calendar slot", Calendar(9, 1, Plus(now, kHour)), now, Plus(now, kHour)},
      {"unit without repeat at a missed calendar slot", Calendar(9, 1, Plus(now, -3 * kHour)), now, DateTime()},
      {"thirty days repeat after the last run", Repeat(6, 2, last, 1), now, Plus(last, 60 * kDay)},
      {"thirty days from a calendar start", Calendar(6, 1, at0800), Plus(at0800, 31 * kDay), Plus(at0800, 60 * kDay)},
      {"zero count after a run", Repeat(4, 0, last, 1), now, DateTime()},
      {"zero count with a missed calendar slot", Calendar(4, 0, Plus(kDay0, -3 * kDay)), kDay0, DateTime()},
      {"zero count with a future calendar slot", Calendar(4, 0, Plus(kDay0, kDay)), kDay0, Plus(kDay0, kDay)},
      {"week count beyond 32 bits does not wrap", Repeat(5, 613566757u, last, 1), now, DateTime(kLastDate)},
      {"calendar slot beyond the last date", Calendar(5, 0xFFFFFFFFu, Plus(kDay0, -kDay)), kDay0, DateTime()},
  };
}

TEST(TaskModelTest, NextRunFollowsTheRules) {
  for (const NextRunCase& row : NextRunCases()) {
    ProbeTask task;
    Apply(task, row.timing);
    DateTime next = task.NextRunAt(row.now);
    // The dates are compared as raw ticks, and the row name is printed because the loop goes on
    // after a failure.
    EXPECT_EQ(row.expected.Value(), next.Value()) << row.name << ": expected " << row.expected.Value() << " got "
                                                  << next.Value();
  }
}

// The constructor stamps the creation time but leaves the interval at 0, so even an explicit
// ComputeNextRun gives the zero date, meaning no run.
TEST(TaskModelTest, NewTaskHasNoScheduleUntilItsTypeSetsOne) {
  ProbeTask task;
  EXPECT_EQ(0, task.interval);
  EXPECT_EQ(0u, task.interval_count);
  EXPECT_EQ(9, task.interval_start);
  EXPECT_EQ(-1, task.run_max_count);
  EXPECT_EQ(0u, task.run_count);
  EXPECT_TRUE(task.last_run_date.IsZero());
  EXPECT_TRUE(task.next_run.IsZero());
  EXPECT_FALSE(task.last_set_interval_date.IsZero());
  task.ComputeNextRun();
  EXPECT_TRUE(task.next_run.IsZero());
  // The identifier, "::" and eight upper-case hexadecimal digits.
  ASSERT_EQ(std::wstring(L"probe::").size() + 8, task.instance_name.size());
  EXPECT_EQ(0u, task.instance_name.find(L"probe::"));
  // The search starts at 7, the length of "probe::", so lower-case letters in the prefix are not
  // taken for bad digits.
  EXPECT_EQ(std::wstring::npos, task.instance_name.find_first_not_of(L"0123456789ABCDEF", 7));
  EXPECT_EQ(L"probe", task.GetId());
}

// Updates the count and the last run by hand before rescheduling, because ComputeNextRun derives
// the repeat from them. The interval counts from the actual run: started at 12:00:05, the next is
// 12:15:05, so lateness carries over.
TEST(TaskModelTest, RunThenRescheduleMovesByOneInterval) {
  ProbeTask task;
  Apply(task, Repeat(2, 15));
  task.ComputeNextRun(kCreated);
  EXPECT_EQ(kCreated, task.next_run);
  const DateTime ran = Plus(kCreated, 5 * kSecond);
  task.run_count += 1;
  task.last_run_date = ran;
  task.ComputeNextRun(ran);
  EXPECT_EQ(Plus(ran, 15 * kMinute), task.next_run);
}

// A computed slot is not moved by asking about it. IsDueAt and NeedsReloadAt compare next_run with
// the given moment, and a stale slot changes only through a new ComputeNextRun.
TEST(TaskModelTest, CalendarSlotIsDueOnlyWithinTwoHoursAndThenStale) {
  const DateTime at0800 = Plus(kDay0, 8 * kHour);
  ProbeTask task;
  Apply(task, Calendar(4, 1, at0800));

  task.ComputeNextRun(Plus(at0800, 90 * kMinute));
  EXPECT_EQ(at0800, task.next_run);
  EXPECT_TRUE(task.IsDueAt(Plus(at0800, 90 * kMinute)));
  EXPECT_FALSE(task.NeedsReloadAt(Plus(at0800, 90 * kMinute)));

  // The slot is kept while the scheduler was away: not run late, reported stale.
  EXPECT_FALSE(task.IsDueAt(Plus(at0800, 121 * kMinute)));
  EXPECT_TRUE(task.NeedsReloadAt(Plus(at0800, 121 * kMinute)));
  // At exactly two hours the slot is neither due nor stale, though NextRunAt would still return it
  // at that moment. Moving either comparison by one tick changes this edge.
  EXPECT_FALSE(task.IsDueAt(Plus(at0800, 2 * kHour)));
  EXPECT_FALSE(task.NeedsReloadAt(Plus(at0800, 2 * kHour)));

  // Recomputed after the miss: the next day's slot, neither due nor stale.
  task.ComputeNextRun(Plus(at0800, 150 * kMinute));
  EXPECT_EQ(Plus(at0800, kDay), task.next_run);
  EXPECT_FALSE(task.IsDueAt(Plus(at0800, 150 * kMinute)));
  EXPECT_FALSE(task.NeedsReloadAt(Plus(at0800, 150 * kMinute)));
}

TEST(TaskModelTest, TaskWithoutCalendarStaysDueAndIsNeverStale) {
  ProbeTask task;
  Apply(task, Repeat(3, 1));
  // Set directly, since only the comparison with next_run is under test.
  task.next_run = kCreated;
  EXPECT_FALSE(task.IsDueAt(Plus(kCreated, -kSecond)));
  EXPECT_FALSE(task.IsDueAt(kCreated));
  // Due begins one tick after next_run, not at it. Without a start date there is no two-hour
  // limit, so thirty days later the task is still due.
  EXPECT_TRUE(task.IsDueAt(Plus(kCreated, 1)));
  EXPECT_TRUE(task.IsDueAt(Plus(kCreated, 30 * kDay)));
  EXPECT_FALSE(task.NeedsReloadAt(Plus(kCreated, 30 * kDay)));
  // A zero date means no run. Compared as a plain number it would lie before every moment and make
  // the task due at once.
  task.next_run = DateTime();
  EXPECT_FALSE(task.IsDueAt(Plus(kCreated, 30 * kDay)));
}

// Compares the exact text, so the order of members and the spacing belong to the stored form; a
// change to either fails here even if reading still works.
TEST(TaskModelTest, StoredFormRoundTrips) {
  ProbeTask task;
  // The odd last digit matters: near 1.3e17 neighbouring doubles are 16 apart, so a date that
  // passed through a double would lose its final 1.
  Apply(task, Calendar(5, 3, Plus(kDay0, 8 * kHour), DateTime(133546464000000001ULL), 7));
  task.interval_start = 9;
  // All bits set is written as the unsigned number 4294967295 and must read back to the same bits,
  // seen as -1 when signed.
  task.interval_start_count = static_cast<uint32_t>(-1);
  task.last_set_interval_date = DateTime(133500000000000003ULL);

  Json document;
  ASSERT_TRUE(document.Create(false));
  task.Serialize(document, document.GetRoot());
  std::wstring text = document.ToText();
  EXPECT_EQ(L"{\"id\": \"probe\", \"interval\": 5, \"interval_count\": 3, \"last_run_date\": 133546464000000001, "
            L"\"last_set_interval_date\": 133500000000000003, \"interval_start\": 9, "
            L"\"interval_start_count\": 4294967295, \"run_count\": 7, \"run_max_count\": -1, \"start_date\": " +
                std::to_wstring(Plus(kDay0, 8 * kHour).Value()) + L"}",
            text);

  Json reread;
  ASSERT_TRUE(reread.Parse(text));
  ProbeTask copy;
  const std::wstring instance = copy.instance_name;
  // A marker value: if Unserialize touched next_run, the check at the end would no longer find it.
  copy.next_run = kCreated;
  copy.Unserialize(reread, reread.GetRoot());
  EXPECT_EQ(L"probe", copy.GetId());
  EXPECT_EQ(5, copy.interval);
  EXPECT_EQ(3u, copy.interval_count);
  EXPECT_EQ(9, copy.interval_start);
  EXPECT_EQ(-1, static_cast<int32_t>(copy.interval_start_count));
  EXPECT_EQ(7u, copy.run_count);
  EXPECT_EQ(-1, copy.run_max_count);
  // Dates come back to the unit, not through double precision.
  EXPECT_EQ(133546464000000001ULL, copy.last_run_date.Value());
  EXPECT_EQ(133500000000000003ULL, copy.last_set_interval_date.Value());
  EXPECT_EQ(task.start_date, copy.start_date);
  // Neither the next run nor the instance name is stored.
  EXPECT_EQ(kCreated, copy.next_run);
  EXPECT_EQ(instance, copy.instance_name);
}

// Loading replaces earlier values instead of merging with them: the task starts with a 15-minute
// repeat and three runs, and an empty object clears even its identifier.
TEST(TaskModelTest, MissingAndOddStoredMembers) {
  Json empty;
  ASSERT_TRUE(empty.Parse(L"{}"));
  ProbeTask task;
  Apply(task, Repeat(2, 15, kCreated, 3));
  task.Unserialize(empty, empty.GetRoot());
  EXPECT_EQ(L"", task.GetId());
  EXPECT_EQ(0, task.interval);
  EXPECT_EQ(-1, task.run_max_count);  // no stored maximum: unlimited
  EXPECT_TRUE(task.last_run_date.IsZero());
  EXPECT_TRUE(task.NextRunAt(kCreated).IsZero());  // no interval: no schedule

  struct DateCase {
    const wchar_t* json;
    uint64_t expected;
  };
  // Reals are accepted as dates when they fit, so 1.5e3 reads as 1500. Negative numbers, values
  // too large, strings and null become the zero date.
  const DateCase dates[] = {
      {L"{\"d\": 133500000000000000.0}", 133500000000000000ULL},
      {L"{\"d\": 1.5e3}", 1500},
      {L"{\"d\": -5}", 0},
      {L"{\"d\": -1.0e10}", 0},
      {L"{\"d\": 1e300}", 0},
      {L"{\"d\": \"133500000000000000\"}", 0},
      {L"{\"d\": null}", 0},
      {L"{\"d\": 9223372036854775807}", 9223372036854775807ULL},
  };
  for (const DateCase& row : dates) {
    Json document;
    ASSERT_TRUE(document.Parse(row.json));
    EXPECT_EQ(row.expected, sdk::scheduler::ReadStoredDate(document.GetRoot(), L"d").Value()) << row.json;
  }

  // Counts keep their low 32 bits.
  Json wide;
  // 4294967298 is 2^32 + 2 and keeps 2, while 4294967295 has all low bits set and becomes -1,
  // which reads as unlimited.
  ASSERT_TRUE(wide.Parse(L"{\"interval\": 4294967298, \"run_max_count\": 4294967295, \"interval_count\": 2.5}"));
  task.Unserialize(wide, wide.GetRoot());
  EXPECT_EQ(2, task.interval);
  EXPECT_EQ(-1, task.run_max_count);
  EXPECT_EQ(0u, task.interval_count);  // a real is not an integer
}

// No row stores a last run, so an hourly task would be free to run now and the run maximum alone
// decides the outcome. With a maximum of 3, two runs allow another and three do not.
TEST(TaskModelTest, StoredMaximumOfRunsOrItsAbsence) {
  // An older or partial file that lacks the maximum keeps the task running; a stored maximum,
  // 0 included, holds.
  struct Case {
    const wchar_t* json;
    int32_t max_runs;
    bool runs_again;
  } cases[] = {
      {L"{\"interval\": 3, \"interval_count\": 1, \"run_count\": 40}", -1, true},
      {L"{\"interval\": 3, \"interval_count\": 1, \"run_count\": 40, \"run_max_count\": -1}", -1, true},
      {L"{\"interval\": 3, \"interval_count\": 1, \"run_count\": 0, \"run_max_count\": 0}", 0, false},
      {L"{\"interval\": 3, \"interval_count\": 1, \"run_count\": 2, \"run_max_count\": 3}", 3, true},
      {L"{\"interval\": 3, \"interval_count\": 1, \"run_count\": 3, \"run_max_count\": 3}", 3, false},
  };
  for (const Case& row : cases) {
    Json document;
    ASSERT_TRUE(document.Parse(row.json));
    ProbeTask task;
    task.Unserialize(document, document.GetRoot());
    EXPECT_EQ(row.max_runs, task.run_max_count) << row.json;
    // A zero next run stands for "does not run again", hence the negation.
    EXPECT_EQ(row.runs_again, !task.NextRunAt(kCreated).IsZero()) << row.json;
  }
}

TEST(TaskModelTest, AddedLineNamesTheTiming) {
  ScratchFolder folder;
  utils::debug::Debug& debug = utils::debug::Debug::Instance();
  // The logger is one shared instance, so its level is saved here and put back before the log is
  // checked.
  int32_t saved_level = debug.GetLevel();
  debug.SetLogFile(folder.Path(L"log.txt"));
  debug.SetLevel(utils::debug::kLogDebug);
  ProbeTask task;
  Apply(task, Repeat(2, 15));
  // The unsigned field appears in the log as a signed number: the expected text has "start: 9/-1",
  // not 4294967295.
  task.interval_start_count = static_cast<uint32_t>(-1);
  task.LogAdded();
  EXPECT_TRUE(task.LogRun());
  debug.SetLogFile(L"");
  debug.SetLevel(saved_level);

  std::string log = ReadBytes(folder.Path(L"log.txt"));
  // Narrowing character by character loses nothing, since the instance name consists of ASCII
  // letters, colons and hexadecimal digits.
  std::string name = "Probe:" + std::string(task.instance_name.begin(), task.instance_name.end());
  EXPECT_NE(std::string::npos,
            log.find("[ITask] Added " + name + " [interval: 2/15] [start: 9/-1] [run: 0/-1] [last run: "))
      << log;
  EXPECT_NE(std::string::npos, log.find("[ITask] Running " + name + " [interval: 2/15]")) << log;
}

}  // namespace
