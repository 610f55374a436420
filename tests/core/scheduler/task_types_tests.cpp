// The six task types: identifiers, names, default timing, the configured scan schedule and the
// runs that ask the host.

#include <winsock2.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/config/sdk_config.h"
#include "core/config/tx_config.h"
#include "core/online/online_settings.h"
#include "core/online/version_manager.h"
#include "core/scheduler/task_types.h"
#include "foundation/http/local_server.h"
#include "tests/core/scheduler/scheduler_test_support.h"
#include "tests/support/test_files.h"

using namespace scheduler_test;
using namespace sdk::scheduler;
using txtest::UniqueTag;

namespace {

// Checks what each task type adds to the shared timing rules: its defaults, where its schedule
// comes from, and when a run counts. Tasks reach the rest of the program through an event bus, on
// which FakeCore supplies the configuration and version manager and HostStub records questions and
// answers. Run returns whether the run counts; the run counter itself is not its business. Many
// cases use the real clock, so their dates keep a margin from the limits they test.
constexpr int64_t kSecond = utils::kTicksPerSecond;
constexpr int64_t kMinute = utils::kTicksPerMinute;
constexpr int64_t kHour = utils::kTicksPerHour;
constexpr int64_t kDay = utils::kTicksPerDay;

using Bus = std::shared_ptr<EventSubscriptions>;

// Expected defaults of one type. The factory returns the common base, so one loop can check types
// with different classes.
struct TypeCase {
  std::function<std::shared_ptr<TaskCommon>(const Bus&)> make;
  const wchar_t* id;
  const wchar_t* name_prefix;  // followed by the instance name; null: a constant name
  int32_t start_unit;
  // The start count is unsigned, so the tick's "no delay" count appears as 0xFFFFFFFF in the
  // table.
  uint32_t start_count;
  int32_t interval;
  uint32_t count;
};

// Gives each constructor the same signature, which lets the tables store an instantiation as a
// plain std::function.
template <typename Task>
std::shared_ptr<TaskCommon> Make(const Bus& bus) {
  return std::make_shared<Task>(bus);
}

// Start delay first, then the repeat: the update check waits 10 minutes and repeats hourly,
// marketing waits 6 hours and repeats daily, the review waits one day and repeats every 7 days.
// TaskScan is absent because its schedule comes from the configuration.
const TypeCase kFixedTypes[] = {
    {Make<TaskUpdateCheck>, L"update_check", L"TaskUpdateCheck:", 2, 10, 3, 1},
    {Make<TaskScanReminder>, L"scan_reminder", L"TaskScanReminder:", 2, 30, 4, 1},
    {Make<TaskMarketing>, L"marketing", L"TaskMarketing:", 3, 6, 4, 1},
    {Make<TaskReview>, L"review", L"TaskReview:", 4, 1, 4, 7},
    {Make<TaskRTP>, L"rtp", nullptr, 9, 0xFFFFFFFFu, 2, 15},
};

// Constructing a task is enough to apply the defaults and compute next_run; no separate call is
// made here.
TEST(TaskTypesTest, FixedTypesCarryTheirDefaults) {
  Bus bus = EventSubscriptions::Create();
  for (const TypeCase& type : kFixedTypes) {
    // Taken before construction, to bracket the next run of a task without a delay between two
    // clock readings.
    DateTime before = DateTime::Now();
    std::shared_ptr<TaskCommon> task = type.make(bus);
    EXPECT_EQ(type.id, task->GetId());
    EXPECT_EQ(type.start_unit, task->interval_start) << task->GetId();
    EXPECT_EQ(type.start_count, task->interval_start_count) << task->GetId();
    EXPECT_EQ(type.interval, task->interval) << task->GetId();
    EXPECT_EQ(type.count, task->interval_count) << task->GetId();
    EXPECT_TRUE(task->start_date.IsZero());
    EXPECT_EQ(-1, task->run_max_count);
    EXPECT_EQ(0u, task->run_count);
    EXPECT_EQ(0u, task->instance_name.find(std::wstring(type.id) + L"::"));
    if (type.name_prefix != nullptr) {
      EXPECT_EQ(type.name_prefix + task->instance_name, task->GetName());
    } else {
      EXPECT_EQ(L"TaskRTP", task->GetName());
    }
    // The first run waits for the start delay from the record's creation; the tick has none.
    Duration delay;
    // StartDelaySpan returns false for a unit that gives no delay, as with unit 9 of the tick, and
    // the first run then falls at construction time.
    if (StartDelaySpan(type.start_unit, type.start_count, &delay)) {
      EXPECT_EQ(task->last_set_interval_date.Add(delay), task->next_run) << task->GetId();
    } else {
      EXPECT_GE(task->next_run, before);
      EXPECT_LE(task->next_run, DateTime::Now());
    }
  }
}

// Separates schedule from history: ApplyDefaults(false) restores interval, count and start date
// but keeps the last run, run count and maximum. A reset also returns the maximum to -1.
TEST(TaskTypesTest, DefaultsWithoutResetKeepTheHistory) {
  Bus bus = EventSubscriptions::Create();
  TaskMarketing task(bus);
  const DateTime last = Plus(DateTime::Now(), -2 * kDay);
  task.interval = 7;
  task.interval_count = 99;
  task.start_date = Plus(last, kHour);
  task.last_run_date = last;
  task.run_count = 4;
  task.run_max_count = 10;
  // With a fresh creation time the six-hour start delay would end in the future and hide the
  // expected date, the last run plus one day, which is already a day past.
  task.last_set_interval_date = Plus(last, -30 * kDay);  // an old record: its start delay is long over
  task.ApplyDefaults(false);
  EXPECT_EQ(4, task.interval);
  EXPECT_EQ(1u, task.interval_count);
  EXPECT_TRUE(task.start_date.IsZero());
  EXPECT_EQ(last, task.last_run_date);
  EXPECT_EQ(4u, task.run_count);
  EXPECT_EQ(10, task.run_max_count);
  EXPECT_EQ(Plus(last, kDay), task.next_run);
  task.ApplyDefaults(true);
  EXPECT_EQ(-1, task.run_max_count);
  EXPECT_EQ(last, task.last_run_date);
}

TEST(TaskTypesTest, RtpTickIsDueAtOnceAndOnlyCounts) {
  Bus bus = EventSubscriptions::Create();
  HostStub host(bus);
  TaskRTP task(bus);
  // The next run equals the construction time and a task is due only after that moment, so the
  // clock has to move on first.
  Sleep(20);
  EXPECT_TRUE(task.IsDue());
  EXPECT_TRUE(task.Run());
  EXPECT_TRUE(host.Calls().empty());
  EXPECT_EQ(0u, task.run_count);  // counting is the scheduler's part
}

// Every event is paired with every answer. Only a boolean false makes the run not count; an
// integer 0, a text or no answer at all lets it count, so a host that does not handle the event
// does not hold the task due.
TEST(TaskTypesTest, FireAndAskHonoursOnlyABooleanFalse) {
  struct RunCase {
    std::function<std::shared_ptr<TaskCommon>(const Bus&)> make;
    const wchar_t* event;
  };
  const RunCase runs[] = {
      {Make<TaskScan>, L"scanner_start_requested"},
      {Make<TaskMarketing>, L"marketing_check"},
      {Make<TaskReview>, L"review_check"},
  };
  struct AnswerCase {
    EventValue answer;
    bool counts;
  };
  const AnswerCase answers[] = {
      {EventValue(false), false},
      {EventValue(true), true},
      {EventValue(), true},                     // nobody answered
      {EventValue(int64_t(0)), true},           // not a boolean
      {EventValue(std::wstring(L"no")), true},  // not a boolean
  };
  for (const RunCase& run : runs) {
    for (const AnswerCase& answer : answers) {
      // A new bus and host for each pair keep the call count at exactly one and stop an earlier
      // answer from reaching the next case.
      Bus bus = EventSubscriptions::Create();
      HostStub host(bus);
      host.Answer(run.event, answer.answer);
      std::shared_ptr<TaskCommon> task = run.make(bus);
      EXPECT_EQ(answer.counts, task->Run()) << run.event << " answer type " << answer.answer.type;
      ASSERT_EQ(1, host.Count(run.event)) << run.event;
      EXPECT_TRUE(host.Calls().back().arguments.empty());
    }
    // Without a bus the run still counts.
    EXPECT_TRUE(run.make(nullptr)->Run()) << run.event;
  }
}

// The limit is eight whole days, with part days cut off: 7 days 23 hours count as 7 and give no
// reminder, and so does one second less than 8 days.
TEST(TaskTypesTest, ReminderDaysAreWholeDaysSinceTheLastScan) {
  const DateTime now = Utc(2024, 3, 10, 12);
  struct DayCase {
    DateTime last;
    int64_t days;
    bool remind;
  };
  // A zero date gives 0 days but still reminds, so the day count alone cannot decide. A last scan
  // in the future gives a negative count and no reminder.
  const DayCase cases[] = {
      {DateTime(), 0, true},
      {Plus(now, -(7 * kDay + 23 * kHour)), 7, false},
      {Plus(now, -8 * kDay), 8, true},
      {Plus(now, -(8 * kDay - kSecond)), 7, false},
      {Plus(now, -400 * kDay), 400, true},
      {Plus(now, -kHour), 0, false},
      {Plus(now, 3 * kDay), -3, false},  // a last scan in the future
      {Plus(now, 10 * kDay), -10, false},
  };
  for (const DayCase& row : cases) {
    EXPECT_EQ(row.days, TaskScanReminder::DaysSinceScan(row.last, now)) << row.last.Value();
    EXPECT_EQ(row.remind, TaskScanReminder::IsReminderDue(row.last, now)) << row.last.Value();
  }
}

// Takes one task through three states of the last scan. The task is not rebuilt in between, so
// each Run has to read the configuration again.
TEST(TaskTypesTest, ReminderAsksTheHostWithTheDayCount) {
  ScratchFolder folder;
  MemoryConfig config(folder);
  Bus bus = EventSubscriptions::Create();
  FakeCore core(bus, config.Get());
  HostStub host(bus);
  host.Answer(L"scan_reminder", EventValue(false));
  TaskScanReminder task(bus);

  // Never scanned: reminded with 0 days; the host's false keeps the task due.
  EXPECT_FALSE(task.Run());
  ASSERT_EQ(1, host.Count(L"scan_reminder"));
  ASSERT_EQ(1u, host.Calls().back().arguments.size());
  // The day count travels as a 64-bit integer, which hosts have to expect when they read the
  // argument.
  EXPECT_EQ(sdk::core::kEventValueInt64, host.Calls().back().arguments[0].type);
  EXPECT_EQ(0, host.Calls().back().arguments[0].integer);

  // Eight days and one minute give 8 whole days, and time passing before Run only adds to the age,
  // so the count cannot slip back to 7.
  config.SetLastScan(Plus(DateTime::Now(), -(8 * kDay + kMinute)));
  host.SetAnswer(L"scan_reminder", EventValue(true));
  EXPECT_TRUE(task.Run());
  ASSERT_EQ(2, host.Count(L"scan_reminder"));
  EXPECT_EQ(8, host.Calls().back().arguments[0].integer);

  // A recent scan: counts as done without asking.
  config.SetLastScan(Plus(DateTime::Now(), -(7 * kDay + 23 * kHour)));
  EXPECT_TRUE(task.Run());
  EXPECT_EQ(2, host.Count(L"scan_reminder"));
}

TEST(TaskTypesTest, ReminderWithoutProductConfigurationCountsAsDone) {
  Bus bus = EventSubscriptions::Create();
  HostStub host(bus);
  // The host would answer false, so a true result together with a call count of 0 shows that it
  // was not asked.
  host.Answer(L"scan_reminder", EventValue(false));
  TaskScanReminder without_core(bus);
  EXPECT_TRUE(without_core.Run());

  // A store of another kind is not the product configuration.
  ScratchFolder folder;
  // The base configuration type lacks the last scan date, so its presence must have the same
  // effect as having no configuration at all.
  auto plain = std::make_shared<sdk::core::SDKConfig>(L"SchedulerTestProgram", UniqueTag(L"SchedulerTestCo"),
                                                      folder.Path(L"plain.ini"), L"", sdk::core::ConfigurationKey(),
                                                      true, nullptr, true);
  FakeCore core(bus, plain);
  EXPECT_TRUE(without_core.Run());
  // A core that is present but holds no configuration is a separate case from having no core on
  // the bus.
  core.SetConfig(nullptr);
  EXPECT_TRUE(without_core.Run());
  EXPECT_EQ(0, host.Count(L"scan_reminder"));
}

// The constructor reads the schedule, so each block sets the configuration first and then builds a
// new task. Later changes to the configuration are not expected to reach an existing task by
// themselves.
TEST(TaskTypesTest, ScanTakesItsScheduleFromTheConfiguration) {
  ScratchFolder folder;
  MemoryConfig config(folder);
  Bus bus = EventSubscriptions::Create();
  FakeCore core(bus, config.Get());

  // The defaults: no scheduled scan.
  {
    TaskScan task(bus);
    EXPECT_EQ(2, task.interval_start);
    EXPECT_EQ(5u, task.interval_start_count);
    // The five-minute start delay is set even without a schedule, but interval 0 still means there
    // is no next run.
    EXPECT_EQ(0, task.interval);
    EXPECT_TRUE(task.next_run.IsZero());
    EXPECT_EQ(L"TaskScan:" + task.instance_name, task.GetName());
  }

  // A daily slot whose time passed less than two hours ago is run now; one missed by more waits
  // for the next day. The start delay lies before both slots only once the record is old.
  const DateTime now = DateTime::Now();
  // The start is 25 hours back, so the daily slot one day later passed an hour ago, inside the
  // two-hour limit, and is due now.
  const DateTime recent_slot = Plus(now, -(24 * kHour + kHour));
  config.SetScanSchedule(4, 1, recent_slot);
  {
    TaskScan task(bus);
    // Ageing the record does not change next_run by itself. ComputeNextRun must follow, or the
    // date worked out at construction with the fresh delay would remain.
    task.last_set_interval_date = Plus(now, -30 * kDay);
    task.ComputeNextRun();
    EXPECT_EQ(4, task.interval);
    EXPECT_EQ(1u, task.interval_count);
    EXPECT_EQ(recent_slot, task.start_date);
    EXPECT_EQ(Plus(recent_slot, kDay), task.next_run);
    EXPECT_TRUE(task.IsDue());
  }
  // The start is 27 hours back: the slot a day later was missed by three hours, so the next one,
  // two days after the start, lies 21 hours ahead.
  const DateTime missed_slot = Plus(now, -(24 * kHour + 3 * kHour));
  config.SetScanSchedule(4, 1, missed_slot);
  {
    TaskScan task(bus);
    task.last_set_interval_date = Plus(now, -30 * kDay);
    task.ComputeNextRun();
    EXPECT_EQ(Plus(missed_slot, 2 * kDay), task.next_run);
    EXPECT_FALSE(task.IsDue());
    EXPECT_FALSE(task.NeedsReload());
  }
  // Once, with a start long past and no run yet: at once.
  config.SetScanSchedule(8, 0, Plus(now, -20 * kDay));
  {
    TaskScan task(bus);
    task.last_set_interval_date = Plus(now, -30 * kDay);
    task.ComputeNextRun();
    // A once-only start 20 days ago is not bound by the two-hour limit. It becomes the moment of
    // computing, hence a lower bound instead of an exact date.
    EXPECT_GE(task.next_run, now);
    Sleep(20);
    EXPECT_TRUE(task.IsDue());
  }
}

// A new scan task adopts the last scan from the configuration as its last run, so building the
// record anew does not trigger a scan right after a recent one.
TEST(TaskScanTest, ResetTakesTheLastScanFromTheConfiguration) {
  ScratchFolder folder;
  MemoryConfig config(folder);
  Bus bus = EventSubscriptions::Create();
  FakeCore core(bus, config.Get());
  const DateTime last_scan = Plus(DateTime::Now(), -3 * kHour);
  config.SetLastScan(last_scan);
  // Every 12 hours with no calendar start. A scan 3 hours ago puts the next one 9 hours ahead,
  // well past the five-minute delay.
  config.SetScanSchedule(3, 12, DateTime());

  TaskScan task(bus);
  EXPECT_EQ(last_scan, task.last_run_date);
  EXPECT_EQ(-1, task.run_max_count);
  // The start delay counts from the new record's creation: five minutes, which lies before the
  // repeat after the last scan.
  EXPECT_EQ(Plus(last_scan, 12 * kHour), task.next_run);

  const DateTime stored_run = Plus(DateTime::Now(), -kHour);
  task.last_run_date = stored_run;
  task.run_max_count = 5;
  // Without a reset the task's own last run wins over the configured scan: one hour ago plus 12
  // hours is 11 hours ahead. The maximum of 5 is kept as well.
  task.ApplyDefaults(false);
  EXPECT_EQ(stored_run, task.last_run_date);
  EXPECT_EQ(5, task.run_max_count);
  EXPECT_EQ(Plus(stored_run, 12 * kHour), task.next_run);
}

// Two failures with different effects: with no answer on the bus ApplyDefaults stops before
// computing, while an unsuitable store leaves the schedule but still recomputes the next run.
TEST(TaskScanTest, WithoutAStoreTheDefaultsStay) {
  Bus bus = EventSubscriptions::Create();
  TaskScan task(bus);
  task.interval = 3;
  task.interval_count = 1;
  // An arbitrary marker that no computation from the current time would produce, so an untouched
  // next_run can be told from a recomputed one.
  task.next_run = DateTime(12345);
  task.ApplyDefaults(false);  // nobody answers: not even the next run is recomputed
  EXPECT_EQ(3, task.interval);
  EXPECT_EQ(12345u, task.next_run.Value());

  // A store of another kind changes nothing but the next run is recomputed.
  ScratchFolder folder;
  auto plain = std::make_shared<sdk::core::SDKConfig>(L"SchedulerTestProgram", UniqueTag(L"SchedulerTestCo"),
                                                      folder.Path(L"plain.ini"), L"", sdk::core::ConfigurationKey(),
                                                      true, nullptr, true);
  // Joins the bus after the task was built. The task looks for the store when ApplyDefaults runs,
  // so the later core takes effect.
  FakeCore core(bus, plain);
  task.ApplyDefaults(false);
  EXPECT_EQ(3, task.interval);
  EXPECT_EQ(1u, task.interval_count);
  EXPECT_LE(task.next_run, DateTime::Now());  // never run: at once (after the delay it never had)
  EXPECT_FALSE(task.next_run.IsZero());
}

// A failed check is not news: the host is told only when the product or the second entry is found
// outdated, and being offline lets the run count.
TEST(TaskTypesTest, UpdateCheckTellsTheHostOnlyOfANewerVersion) {
  Bus bus = EventSubscriptions::Create();
  HostStub host(bus);
  host.Answer(L"software_update_available", EventValue(false));
  FakeCore core(bus, nullptr);
  TaskUpdateCheck task(bus);

  // No version manager: nothing to check.
  EXPECT_TRUE(task.Run());
  EXPECT_EQ(0, host.Count(L"software_update_available"));

  // The local service names a newer version for the application id "newer" only.
  httptest::LocalServer server([](const httptest::Request& request) {
    httptest::Response response;
    response.body = request.target.find("app=newer&") != std::string::npos ? "4.0.0.1" : "4.0.0.0";
    return response;
  });
  ASSERT_TRUE(server.Ok());
  const std::wstring service = server.Url(L"");
  const std::wstring offline = L"http://127.0.0.1:" + std::to_wstring(httptest::ClosedPort());
  using sdk::core::VersionManager;
  struct Case {
    const char* name;
    // Refers to one of the two address strings above, which must outlive the table.
    const std::wstring& base;
    const wchar_t* product_id;
    // An empty id reports up to date without depending on the service: in the "offline" row the
    // product check fails while the empty second id does not.
    const wchar_t* second_id;
    int32_t product_status;
    int32_t second_status;
    bool told;
  } cases[] = {
      {"no application ids", service, L"", L"", VersionManager::kStatusUpToDate, VersionManager::kStatusUpToDate,
       false},
      {"both up to date", service, L"same", L"same", VersionManager::kStatusUpToDate,
       VersionManager::kStatusUpToDate, false},
      {"offline", offline, L"same", L"", VersionManager::kStatusFailed, VersionManager::kStatusUpToDate, false},
      {"both checks failed", offline, L"same", L"same", VersionManager::kStatusFailed,
       VersionManager::kStatusFailed, false},
      {"product outdated", service, L"newer", L"same", VersionManager::kStatusOutdated,
       VersionManager::kStatusUpToDate, true},
      {"second outdated", service, L"same", L"newer", VersionManager::kStatusUpToDate,
       VersionManager::kStatusOutdated, true},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    sdk::core::SetDownloadServiceUrlForTesting(row.base);
    // A new manager for each row, so no status carries over from the row before. The task stays
    // the same and picks up the current manager on each run.
    auto versions = std::make_shared<VersionManager>(L"4.0.0.0", row.product_id, bus, L"4.0.0.0", row.second_id);
    core.SetVersions(versions);
    // The host's count grows over the whole test, so each row compares the difference. Checking
    // the total would make the rows depend on their order.
    const int before = host.Count(L"software_update_available");
    // Only the host's false to a newer version keeps the task due.
    EXPECT_EQ(!row.told, task.Run());
    EXPECT_EQ(row.product_status, versions->GetStatus(VersionManager::kEntryProduct, false));
    EXPECT_EQ(row.second_status, versions->GetStatus(VersionManager::kEntrySecondary, false));
    EXPECT_EQ(row.told ? 1 : 0, host.Count(L"software_update_available") - before);
  }

  // A host that takes the news lets the run count.
  host.SetAnswer(L"software_update_available", EventValue(true));
  EXPECT_TRUE(task.Run());
  // The service address is set through a free function and not on an object of this test, so it
  // would stay in force for later tests if it were not cleared.
  sdk::core::SetDownloadServiceUrlForTesting(L"");
}

}  // namespace
