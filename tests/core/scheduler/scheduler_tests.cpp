// The scheduler: its file, its passes, its bus events and its worker thread.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/bus/workers.h"
#include "core/online/online_settings.h"
#include "core/online/version_manager.h"
#include "core/scheduler/scheduler.h"
#include "core/scheduler/task_types.h"
#include "foundation/http/local_server.h"
#include "foundation/json/json.h"
#include "tests/core/scheduler/scheduler_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/test_files.h"

using namespace scheduler_test;
using namespace sdk::scheduler;
using txtest::PathExists;
using txtest::ReadBytes;
using txtest::WriteBytes;
using utils::containers::Json;

namespace {

// Declared int64_t so that a minus sign gives a true step back in time: Plus(now, -kHour) is an
// hour ago.
constexpr int64_t kMinute = utils::kTicksPerMinute;
constexpr int64_t kHour = utils::kTicksPerHour;
constexpr int64_t kDay = utils::kTicksPerDay;

using Bus = std::shared_ptr<EventSubscriptions>;

// Lists are compared with this one position by position, so the order matters as much as the ids.
// The tests also index by it: rtp comes last, at index 5.
const std::vector<std::wstring> kDefaultOrder = {L"scan", L"update_check", L"scan_reminder",
                                                 L"marketing", L"review", L"rtp"};

// The cast is to a reference, so a task that is not a TaskCommon throws std::bad_cast and fails
// the test instead of yielding a null pointer.
std::wstring IdOf(const TaskPointer& task) { return dynamic_cast<TaskCommon&>(*task).GetId(); }

std::vector<std::wstring> Ids(const TaskList& list) {
  std::vector<std::wstring> ids;
  for (const TaskPointer& task : list) ids.push_back(IdOf(task));
  return ids;
}

// The stored tasks of a scheduler file, or false when it is not one.
bool StoredTasks(const std::wstring& path, Json& document, std::vector<json_t*>* tasks) {
  // The caller supplies the document because the json_t pointers handed back are read from it
  // after the return. Keep it in scope for as long as the tasks are used.
  if (!document.OpenFile(path, true) || !document.IsValid()) return false;
  // The whole key list is compared, so a root with another member beside "tasks" is refused as
  // well.
  if (Json::GetKeys(document.GetRoot()) != utils::StringList{L"tasks"}) return false;
  json_t* array = document.Get(L"tasks");
  if (Json::GetType(array) != Json::kTypeArray) return false;
  *tasks = Json::GetArrayItems(array);
  return true;
}

// Gives -1 when the file does not hold a task list, when the id is absent or when the task has no
// run_count, so a stored count of 0 stays distinguishable. With duplicate ids the first one
// answers.
int64_t StoredRunCount(const std::wstring& path, const std::wstring& id) {
  Json document;
  std::vector<json_t*> tasks;
  if (!StoredTasks(path, document, &tasks)) return -1;
  for (json_t* task : tasks) {
    if (Json::GetString(Json::Get(task, L"id"), L"") == id) return Json::GetInteger(Json::Get(task, L"run_count"), -1);
  }
  return -1;
}

// Only the named tasks are due (a minute ago); every other task has no next run.
void MakeOnlyDue(Scheduler& scheduler, const std::vector<std::wstring>& due) {
  // The dates are written straight into the scheduler's own task objects, reached through the
  // shared pointers of the list. A zero date means no next run, so an empty list of ids silences
  // the whole scheduler. A later reload computes the dates afresh and undoes this.
  for (const TaskPointer& task : scheduler.GetTasks()) {
    bool wanted = false;
    for (const std::wstring& id : due) wanted = wanted || IdOf(task) == id;
    task->next_run = wanted ? Plus(DateTime::Now(), -kMinute) : DateTime();
  }
}

// The intervals written here differ from the built-in ones on purpose of comparison: a start count
// of 10 must come back as 5 for the scan, and the repeat of 3 and 1 as 2 and 15 for the tick. A
// value that survives loading unchanged therefore came from the file.
std::string StoredTask(const wchar_t* id, uint64_t last_run, uint64_t created, int run_count) {
  // Each wide character is cut to one byte and nothing is escaped, so ids must be plain ASCII
  // without quotes or backslashes.
  std::string narrow(id, id + wcslen(id));
  return "{\"id\": \"" + narrow + "\", \"interval\": 3, \"interval_count\": 1, \"last_run_date\": " +
         std::to_string(last_run) + ", \"last_set_interval_date\": " + std::to_string(created) +
         ", \"interval_start\": 2, \"interval_start_count\": 10, \"run_count\": " + std::to_string(run_count) +
         ", \"run_max_count\": -1, \"start_date\": 0}";
}

TEST(SchedulerTest, FirstStartCreatesTheDefaultsAndWritesNothing) {
  ScratchFolder folder;
  Bus bus = EventSubscriptions::Create();
  {
    // The constructor leaves the worker thread alone. Tests that need passes either call RunPass
    // themselves, which keeps them free of timing, or start the thread explicitly. The inner scope
    // ends the scheduler before the file is read.
    Scheduler scheduler(bus, folder.Root());
    EXPECT_EQ(L"Scheduler", scheduler.Name());
    EXPECT_EQ(1, scheduler.StartOrder());
    EXPECT_EQ(1000, scheduler.StopTimeout());
    EXPECT_EQ(folder.TaskFile(), scheduler.Common().GetPath());
    EXPECT_EQ(kDefaultOrder, Ids(scheduler.GetTasks()));
    EXPECT_FALSE(PathExists(folder.TaskFile()));
    EXPECT_FALSE(scheduler.Thread().IsRunning());
  }
  // Destruction saves.
  Json document;
  std::vector<json_t*> tasks;
  ASSERT_TRUE(StoredTasks(folder.TaskFile(), document, &tasks));
  ASSERT_EQ(6u, tasks.size());
  for (size_t i = 0; i < tasks.size(); ++i) {
    EXPECT_EQ(kDefaultOrder[i], Json::GetString(Json::Get(tasks[i], L"id"), L""));
  }
}

TEST(SchedulerTest, StoredTasksKeepTheirHistoryAndTheDefaultsFillTheRest) {
  ScratchFolder folder;
  MemoryConfig config(folder);
  Bus bus = EventSubscriptions::Create();
  FakeCore core(bus, config.Get());
  const uint64_t last_run = Plus(DateTime::Now(), -kHour).Value();
  const uint64_t created = Plus(DateTime::Now(), -100 * kDay).Value();
  // Five entries go in and three are kept: scan and both rtp. The id "bogus" is unknown and
  // "Review" has the wrong case. Four defaults are then missing and get appended, which makes
  // seven tasks.
  ASSERT_TRUE(WriteBytes(folder.TaskFile(), "{\"tasks\": [" + StoredTask(L"scan", last_run, created, 5) + ", " +
                                                StoredTask(L"bogus", last_run, created, 1) + ", " +
                                                StoredTask(L"rtp", last_run, created, 3) + ", " +
                                                StoredTask(L"rtp", last_run, created, 4) + ", " +
                                                StoredTask(L"Review", last_run, created, 2) + "]}"));
  // Kept to prove that loading only reads: the unknown entries must still be in the file until a
  // save rewrites it.
  const std::string before = ReadBytes(folder.TaskFile());
  {
    Scheduler scheduler(bus, folder.Root());
    TaskList tasks = scheduler.GetTasks();
    // Unknown ids (matched case-sensitively) are dropped, duplicates kept, missing defaults appended.
    EXPECT_EQ((std::vector<std::wstring>{L"scan", L"rtp", L"rtp", L"update_check", L"scan_reminder", L"marketing",
                                         L"review"}),
              Ids(tasks));
    TaskPointer scan = tasks[0];
    EXPECT_EQ(5u, scan->run_count);
    EXPECT_EQ(last_run, scan->last_run_date.Value());
    EXPECT_EQ(created, scan->last_set_interval_date.Value());
    // The stored units give way to the configured schedule (none) and the type's start delay.
    EXPECT_EQ(0, scan->interval);
    EXPECT_EQ(5u, scan->interval_start_count);
    EXPECT_TRUE(scan->next_run.IsZero());
    // The tick's fixed defaults replace the stored hourly repeat; its history stays.
    EXPECT_EQ(3u, tasks[1]->run_count);
    EXPECT_EQ(4u, tasks[2]->run_count);
    EXPECT_EQ(2, tasks[1]->interval);
    EXPECT_EQ(15u, tasks[1]->interval_count);
    // The next run counts from the stored last run, not from the time of loading. With a last run
    // 60 minutes ago and a repeat of 15, it lies 45 minutes in the past, so the tick is already
    // due.
    EXPECT_EQ(Plus(DateTime(last_run), 15 * kMinute), tasks[1]->next_run);
    // Index 6 is the appended review default. A count of 2 here would mean that the entry stored
    // as "Review" had been matched regardless of case.
    EXPECT_EQ(0u, tasks[6]->run_count);
    EXPECT_EQ(before, ReadBytes(folder.TaskFile()));  // nothing written at construction
    EXPECT_TRUE(scheduler.Save());
  }
  Json document;
  std::vector<json_t*> stored;
  ASSERT_TRUE(StoredTasks(folder.TaskFile(), document, &stored));
  std::vector<std::wstring> ids;
  for (json_t* task : stored) ids.push_back(Json::GetString(Json::Get(task, L"id"), L""));
  EXPECT_EQ((std::vector<std::wstring>{L"scan", L"rtp", L"rtp", L"update_check", L"scan_reminder", L"marketing",
                                       L"review"}),
            ids);
}

TEST(SchedulerTest, PartialStoredTaskKeepsRunning) {
  // A file of an older version: the update check is stored without its maximum of runs.
  ScratchFolder folder;
  Bus bus = EventSubscriptions::Create();
  const uint64_t last_run = Plus(DateTime::Now(), -2 * kHour).Value();
  ASSERT_TRUE(WriteBytes(folder.TaskFile(), "{\"tasks\": [{\"id\": \"update_check\", \"last_run_date\": " +
                                                std::to_string(last_run) + ", \"run_count\": 12}]}"));
  Scheduler scheduler(bus, folder.Root());
  TaskList tasks = scheduler.GetTasks();
  ASSERT_FALSE(tasks.empty());
  ASSERT_EQ(L"update_check", IdOf(tasks[0]));
  EXPECT_EQ(12u, tasks[0]->run_count);
  // An absent maximum has to read as -1, the value stored for tasks without a limit. A 0 in its
  // place would be a limit that the 12 counted runs have long passed.
  EXPECT_EQ(-1, tasks[0]->run_max_count);
  // The missing interval comes from the type's defaults, here one hour. The last run was two hours
  // ago, so the next one was due an hour ago.
  EXPECT_EQ(Plus(DateTime(last_run), kHour), tasks[0]->next_run);
}

TEST(SchedulerTest, DamagedFileMeansNoStoredTasks) {
  // The cases fail at different depths: text that does not parse, JSON whose root or "tasks"
  // member has the wrong shape, and a well-formed list whose items are not usable tasks. They must
  // all end in the same state as a fresh installation.
  const char* damaged[] = {
      "",
      "not json at all",
      "{\"tasks\": [{\"id\": \"scan\", \"run_count\": 9",  // cut off
      "{\"tasks\": {\"id\": \"scan\"}}",
      "{\"tasks\": 5}",
      "{\"other\": []}",
      "[{\"id\": \"scan\", \"run_count\": 9}]",
      "{\"tasks\": [1, \"scan\", null, {\"id\": 7}, {\"id\": \"\"}]}",
      "\xEF\xBB\xBF\xFF\xFE garbage",
  };
  for (const char* content : damaged) {
    ScratchFolder folder;
    Bus bus = EventSubscriptions::Create();
    ASSERT_TRUE(WriteBytes(folder.TaskFile(), content));
    Scheduler scheduler(bus, folder.Root());
    TaskList tasks = scheduler.GetTasks();
    EXPECT_EQ(kDefaultOrder, Ids(tasks)) << content;
    for (const TaskPointer& task : tasks) EXPECT_EQ(0u, task->run_count) << content;
    // Loading must leave even an unusable file untouched, byte for byte. Only the save below may
    // replace it.
    EXPECT_EQ(std::string(content), ReadBytes(folder.TaskFile())) << content;
    // The next save replaces it with a sound file.
    EXPECT_TRUE(scheduler.Save());
    Json document;
    std::vector<json_t*> stored;
    EXPECT_TRUE(StoredTasks(folder.TaskFile(), document, &stored)) << content;
    EXPECT_EQ(6u, stored.size()) << content;
  }
}

TEST(SchedulerTest, SavedFileLoadsBack) {
  ScratchFolder folder;
  Bus bus = EventSubscriptions::Create();
  std::vector<uint64_t> runs;
  {
    Scheduler scheduler(bus, folder.Root());
    uint32_t count = 1;
    for (const TaskPointer& task : scheduler.GetTasks()) {
      // Task number n gets n * 11 runs and a last run n hours ago, so the six tasks carry 11 to 66
      // runs and no two are alike. A mix-up between tasks on the way through the file would show.
      task->run_count = count * 11;
      // The cast comes before the minus sign because count is unsigned: negating 1 as a uint32_t
      // would give 4294967295 hours instead of one hour back.
      task->last_run_date = Plus(DateTime::Now(), -static_cast<int64_t>(count) * kHour);
      runs.push_back(task->last_run_date.Value());
      ++count;
    }
    ASSERT_TRUE(scheduler.Save());
  }
  std::string text = ReadBytes(folder.TaskFile());
  EXPECT_EQ(std::string::npos, text.find('\n'));  // one line
  // Pins the layout down to the spaces, the order of the tasks and the order of the first members,
  // which a comparison of parsed values would not notice.
  EXPECT_EQ(0u, text.find("{\"tasks\": [{\"id\": \"scan\", \"interval\": "));

  Json document;
  std::vector<json_t*> stored;
  ASSERT_TRUE(StoredTasks(folder.TaskFile(), document, &stored));
  ASSERT_EQ(6u, stored.size());
  const utils::StringList members = {L"id",
                                     L"interval",
                                     L"interval_count",
                                     L"last_run_date",
                                     L"last_set_interval_date",
                                     L"interval_start",
                                     L"interval_start_count",
                                     L"run_count",
                                     L"run_max_count",
                                     L"start_date"};
  // The keys are compared as an ordered list, so a member that is added, dropped or moved fails
  // here.
  for (json_t* task : stored) EXPECT_EQ(members, Json::GetKeys(task));
  // The tick's start count of "none" is stored unsigned.
  EXPECT_EQ(4294967295LL, Json::GetInteger(Json::Get(stored[5], L"interval_start_count"), 0));

  // The first scheduler ended with its scope, so what this one knows of the runs can come only
  // from the file.
  Scheduler reloaded(bus, folder.Root());
  TaskList tasks = reloaded.GetTasks();
  ASSERT_EQ(kDefaultOrder, Ids(tasks));
  for (size_t i = 0; i < tasks.size(); ++i) {
    EXPECT_EQ((i + 1) * 11, tasks[i]->run_count) << i;
    EXPECT_EQ(runs[i], tasks[i]->last_run_date.Value()) << i;
  }
}

TEST(SchedulerTest, MissingDirectoryRunsInMemory) {
  ScratchFolder folder;
  Bus bus = EventSubscriptions::Create();
  HostStub host(bus);
  host.Answer(L"scheduler_reloaded", EventValue());
  Scheduler scheduler(bus, folder.Path(L"absent"));
  EXPECT_TRUE(scheduler.Common().GetPath().empty());
  EXPECT_EQ(kDefaultOrder, Ids(scheduler.GetTasks()));
  // With no usable path the save reports failure, yet the task list and the reload keep working.
  // The path stays empty after both refused calls, and the missing directory is not created by any
  // of them.
  EXPECT_FALSE(scheduler.Save());
  EXPECT_FALSE(scheduler.Common().SetPath(L""));
  EXPECT_FALSE(scheduler.Common().SetPath(folder.Path(L"absent")));
  EXPECT_TRUE(scheduler.Common().GetPath().empty());
  scheduler.Reload();
  EXPECT_EQ(1, host.Count(L"scheduler_reloaded"));
  EXPECT_FALSE(PathExists(folder.Path(L"absent")));
}

TEST(SchedulerTest, NextScanDateAnswersTheScanTasksNextRun) {
  ScratchFolder folder;
  MemoryConfig config(folder);
  Bus bus = EventSubscriptions::Create();
  FakeCore core(bus, config.Get());
  Scheduler scheduler(bus, folder.Root());

  // Without a schedule the answer is still a 64-bit integer, holding 0, and not an empty value.
  // The asker can thus tell "no scan planned" from "nobody answered".
  EventValue none = bus->Fire(L"scheduler_nextscandate");
  EXPECT_EQ(sdk::core::kEventValueInt64, none.type);
  EXPECT_EQ(0, none.integer);

  config.SetScanSchedule(4, 1, Plus(DateTime::Now(), 5 * kHour));
  // A changed configuration reaches the tasks only through a reload, which asks the core for its
  // configuration again. Without this call the scan would keep its empty schedule.
  EXPECT_TRUE(bus->Fire(L"scheduler_reload").flag);
  EventValue next = bus->Fire(L"scheduler_nextscandate");
  EXPECT_EQ(sdk::core::kEventValueInt64, next.type);
  EXPECT_NE(0, next.integer);
  EXPECT_EQ(static_cast<int64_t>(scheduler.FindTask(L"scan")->next_run.Value()), next.integer);
  EXPECT_FALSE(scheduler.FindTask(L"Scan"));
}

TEST(SchedulerTest, ReloadReappliesTheDefaultsSavesAndTellsTheHost) {
  ScratchFolder folder;
  MemoryConfig config(folder);
  Bus bus = EventSubscriptions::Create();
  FakeCore core(bus, config.Get());
  HostStub host(bus);
  host.Answer(L"scheduler_reloaded", EventValue());
  Scheduler scheduler(bus, folder.Root());
  // This pointer is taken before the reload and checked after it. The reload has to update the
  // existing task objects in place, because replacing them would leave holders of such pointers
  // with stale values.
  TaskPointer scan = scheduler.FindTask(L"scan");
  ASSERT_TRUE(scan);
  EXPECT_EQ(0, scan->interval);

  config.SetScanSchedule(5, 2, DateTime());
  EventValue answer = bus->Fire(L"scheduler_reload");
  EXPECT_EQ(sdk::core::kEventValueBool, answer.type);
  EXPECT_TRUE(answer.flag);
  EXPECT_EQ(5, scan->interval);
  EXPECT_EQ(2u, scan->interval_count);
  EXPECT_FALSE(scan->next_run.IsZero());
  EXPECT_EQ(1, host.Count(L"scheduler_reloaded"));
  EXPECT_TRUE(PathExists(folder.TaskFile()));
  EXPECT_FALSE(scheduler.IsReloadPending());
}

struct OtherThread {
  Bus bus;
  EventValue answer;
};

DWORD WINAPI FireReloadThread(void* parameter) {
  OtherThread* target = static_cast<OtherThread*>(parameter);
  // The answer is written before the thread ends, and the test reads it only after waiting for
  // that end, so the structure needs no lock.
  target->answer = target->bus->Fire(L"scheduler_reload");
  return 0;
}

TEST(SchedulerTest, ReloadAskedWhileTheListIsBusyWaitsForTheNextPass) {
  ScratchFolder folder;
  Bus bus = EventSubscriptions::Create();
  HostStub host(bus);
  OtherThread other{bus, EventValue()};
  bool asked = false;
  // While the first reload holds the list (it tells the host under the lock), another thread asks
  // for a reload: it is answered at once and left to the worker.
  host.Answer(L"scheduler_reloaded", EventValue(), [&] {
    // The pass at the end of the test reloads and tells the host again, which runs this hook a
    // second time. The flag keeps it from asking for yet another reload.
    if (asked) return;
    asked = true;
    HANDLE thread = CreateThread(nullptr, 0, &FireReloadThread, &other, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    // This thread holds the list while it waits. If the other thread's request waited for the list
    // too, neither could go on and the wait would run into its ten seconds.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 10000));
    CloseHandle(thread);
  });
  Scheduler scheduler(bus, folder.Root());
  MakeOnlyDue(scheduler, {});

  EXPECT_TRUE(bus->Fire(L"scheduler_reload").flag);
  EXPECT_EQ(sdk::core::kEventValueBool, other.answer.type);
  EXPECT_TRUE(other.answer.flag);
  // Still one notification: the second request was answered with true but only marked as pending.
  EXPECT_EQ(1, host.Count(L"scheduler_reloaded"));
  EXPECT_TRUE(scheduler.IsReloadPending());

  bool stale = false;
  // The result is not checked because the reload dates the never-run tick again, so this pass may
  // run a task as well.
  scheduler.RunPass(&stale);
  EXPECT_EQ(2, host.Count(L"scheduler_reloaded"));
  EXPECT_FALSE(scheduler.IsReloadPending());
}

TEST(SchedulerTest, DueTasksRunInListOrderAndTheFileIsWrittenAfterEach) {
  ScratchFolder folder;
  Bus bus = EventSubscriptions::Create();
  HostStub host(bus);
  // Starts at -2 because StoredRunCount itself can give -1. A -2 at the end means the hook never
  // ran, a -1 that no count was in the file yet, and a 1 that the marketing run was saved before
  // the review began.
  int64_t marketing_runs_seen = -2;
  host.Answer(L"marketing_check", EventValue(true));
  host.Answer(L"review_check", EventValue(true),
              [&] { marketing_runs_seen = StoredRunCount(folder.TaskFile(), L"marketing"); });
  Scheduler scheduler(bus, folder.Root());
  // Named in the reverse of the list order, so the calls checked below show that the list decides
  // and not the order of marking.
  MakeOnlyDue(scheduler, {L"review", L"marketing"});

  bool stale = false;
  const DateTime before = DateTime::Now();
  EXPECT_TRUE(scheduler.RunPass(&stale));
  EXPECT_FALSE(stale);
  std::vector<HostStub::Call> calls = host.Calls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(L"marketing_check", calls[0].event);
  EXPECT_EQ(L"review_check", calls[1].event);
  EXPECT_EQ(1, marketing_runs_seen);
  for (const wchar_t* id : {L"marketing", L"review"}) {
    TaskPointer task = scheduler.FindTask(id);
    EXPECT_EQ(1u, task->run_count) << id;
    EXPECT_GE(task->last_run_date, before) << id;
    EXPECT_GT(task->next_run, task->last_run_date) << id;
    EXPECT_FALSE(task->IsDue()) << id;
    EXPECT_EQ(1, StoredRunCount(folder.TaskFile(), id)) << id;
  }
  // Both tasks now have a next run in the future, so a second pass finds nothing, returns false
  // and makes no further host call.
  EXPECT_FALSE(scheduler.RunPass(&stale));
  EXPECT_EQ(2u, host.Calls().size());
}

TEST(SchedulerTest, PostponedTaskIsOfferedAgain) {
  ScratchFolder folder;
  Bus bus = EventSubscriptions::Create();
  HostStub host(bus);
  host.Answer(L"marketing_check", EventValue(false));
  Scheduler scheduler(bus, folder.Root());
  MakeOnlyDue(scheduler, {L"marketing"});
  TaskPointer marketing = scheduler.FindTask(L"marketing");
  const DateTime due = marketing->next_run;

  bool stale = false;
  // A false from the host means "not now". The pass counts no run, keeps the due date and saves
  // nothing, so the next pass finds the task due and asks again.
  EXPECT_FALSE(scheduler.RunPass(&stale));
  EXPECT_FALSE(scheduler.RunPass(&stale));
  EXPECT_EQ(2, host.Count(L"marketing_check"));
  EXPECT_EQ(0u, marketing->run_count);
  EXPECT_EQ(due, marketing->next_run);
  EXPECT_FALSE(PathExists(folder.TaskFile()));

  host.SetAnswer(L"marketing_check", EventValue(true));
  EXPECT_TRUE(scheduler.RunPass(&stale));
  EXPECT_EQ(3, host.Count(L"marketing_check"));
  EXPECT_EQ(1u, marketing->run_count);
  EXPECT_EQ(1, StoredRunCount(folder.TaskFile(), L"marketing"));
}

TEST(SchedulerTest, MissedCalendarSlotMakesTheNextPassReload) {
  ScratchFolder folder;
  MemoryConfig config(folder);
  Bus bus = EventSubscriptions::Create();
  FakeCore core(bus, config.Get());
  HostStub host(bus);
  host.Answer(L"scheduler_reloaded", EventValue());
  host.Answer(L"scanner_start_requested", EventValue(true));
  // A daily scan whose next slot lies three hours ahead.
  const DateTime slot = Plus(DateTime::Now(), -kDay + 3 * kHour);
  // The start lies 21 hours back (24 minus 3), so adding one day puts the next slot three hours
  // ahead.
  config.SetScanSchedule(4, 1, slot);
  Scheduler scheduler(bus, folder.Root());
  MakeOnlyDue(scheduler, {});
  // The slot the machine slept through.
  TaskPointer scan = scheduler.FindTask(L"scan");
  // Set after MakeOnlyDue, which clears the date of the scan too. The first pass then meets this
  // one overdue task and nothing else.
  scan->next_run = Plus(DateTime::Now(), -3 * kHour);

  bool stale = false;
  // A missed slot is not made up for: the pass only sets the flag. The same variable goes into the
  // next pass, which reloads because of it and clears it.
  EXPECT_FALSE(scheduler.RunPass(&stale));
  EXPECT_TRUE(stale);
  EXPECT_EQ(0, host.Count(L"scanner_start_requested"));
  EXPECT_EQ(0, host.Count(L"scheduler_reloaded"));

  scheduler.RunPass(&stale);  // the reload makes the never-run tick due again; it runs too
  EXPECT_FALSE(stale);
  EXPECT_EQ(1, host.Count(L"scheduler_reloaded"));
  // The reload works the date out again from the configured start, so the scan moves on to the
  // coming slot instead of staying three hours late.
  EXPECT_EQ(Plus(slot, kDay), scan->next_run);
  EXPECT_EQ(0, host.Count(L"scanner_start_requested"));
}

TEST(SchedulerWorkerTest, FirstPassComesAfterOneSecondAndTheWorkerStopsOnRequest) {
  ScratchFolder folder;
  Bus bus = EventSubscriptions::Create();
  auto scheduler = std::make_shared<Scheduler>(bus, folder.Root());
  sdk::core::Workers workers;
  ASSERT_TRUE(workers.Register(Scheduler::kWorkerName, scheduler));

  // The tick is due at once on a fresh installation; its run at the first pass writes the file.
  ULONGLONG started = GetTickCount64();
  ASSERT_TRUE(workers.Start(Scheduler::kWorkerName));
  while (!PathExists(folder.TaskFile()) && GetTickCount64() - started < 15000) Sleep(20);
  ULONGLONG first_pass = GetTickCount64();
  ASSERT_TRUE(PathExists(folder.TaskFile()));
  // The lower bound stays 100 ms under the second to allow for the coarse tick counter. Polling
  // every 20 ms can only make the measured time longer.
  EXPECT_GE(first_pass - started, 900u);
  EXPECT_EQ(1u, scheduler->FindTask(L"rtp")->run_count);

  // The body leaves on its stop event by itself (a generous wait, no kill).
  scheduler->Thread().Stop(10000);
  EXPECT_FALSE(scheduler->Thread().IsRunning());
  // Stopping a worker whose thread has already ended must still report success.
  EXPECT_TRUE(workers.Stop(Scheduler::kWorkerName, false));
  EXPECT_EQ(1u, scheduler->FindTask(L"rtp")->run_count);
}

// A task whose defaults block while the worker reloads, so the worker is killed holding the list.
class BlockingTask : public TaskCommon {
 public:
  BlockingTask() : TaskCommon(L"blocking", nullptr) {
    // Both events are manual-reset and start unsignalled, so a signal given before the other side
    // waits is not lost.
    entered_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~BlockingTask() override {
    CloseHandle(entered_);
    CloseHandle(release_);
  }
  bool Run() override { return true; }
  std::wstring GetName() override { return L"Blocking"; }
  void ApplyDefaults(bool) override {
    // Exchanging 0 for 0 changes nothing and serves as an atomic read. Until Arm is called the
    // defaults return at once, so the test's own thread can add the task without blocking.
    if (InterlockedCompareExchange(&armed_, 0, 0) == 0) return;
    SetEvent(entered_);
    WaitForSingleObject(release_, 30000);
  }
  void Arm() { InterlockedExchange(&armed_, 1); }
  HANDLE Entered() const { return entered_; }
  void Release() { SetEvent(release_); }

 private:
  HANDLE entered_;
  HANDLE release_;
  volatile LONG armed_ = 0;
};

// Takes over ownership and deletes on a thread of its own, so that the test can put a time limit
// on the destruction. A teardown that hangs then fails the test instead of stopping the whole run.
DWORD WINAPI DeleteSchedulerThread(void* parameter) {
  delete static_cast<Scheduler*>(parameter);
  return 0;
}

TEST(SchedulerWorkerTest, WorkerKilledHoldingTheListDoesNotHangTheTeardown) {
  ScratchFolder folder;
  Bus bus = EventSubscriptions::Create();
  auto blocking = std::make_shared<BlockingTask>();
  Scheduler* scheduler = new Scheduler(bus, folder.Root());
  // A stale calendar slot: the first pass marks it, the second reloads on the worker thread.
  blocking->interval = kIntervalDays;
  blocking->interval_count = 1;
  blocking->start_date = Plus(DateTime::Now(), -kDay);
  blocking->next_run = Plus(DateTime::Now(), -3 * kHour);
  ASSERT_TRUE(scheduler->AddTask(blocking));
  MakeOnlyDue(*scheduler, {});
  // Set again because MakeOnlyDue has just cleared the date of this task along with the others.
  blocking->next_run = Plus(DateTime::Now(), -3 * kHour);
  blocking->Arm();
  ASSERT_NE(0u, scheduler->Thread().Start(Scheduler::kWorkerName, true));
  // Once this event is signalled the worker is inside the reload and holds the list, which is the
  // state the teardown has to cope with.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(blocking->Entered(), 15000));

  HANDLE teardown = CreateThread(nullptr, 0, &DeleteSchedulerThread, scheduler, 0, nullptr);
  ASSERT_NE(nullptr, teardown);
  // The blocked task would wait up to 30 seconds, twice the limit here, so the destruction passes
  // only if it does not depend on the worker leaving by itself.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(teardown, 15000));
  CloseHandle(teardown);
  // Comes after the teardown: an earlier release would let the worker finish normally, and the
  // case under test would not arise.
  blocking->Release();
}

// A copy of the file left by a process that died before swapping it in goes at the next save.
TEST(SchedulerTest, SaveRemovesCopiesLeftByEndedProcesses) {
  ScratchFolder folder;
  txtest::ChildProcess ended(L"--exit 0");
  // The name below carries this process id, and the copy counts as left over only once that
  // process has ended.
  ASSERT_TRUE(ended.WaitForExit(30000));
  // The first number is the process id in hexadecimal: an id of 4660 gives "scheduler.1234-5.tmp".
  const std::wstring leftover =
      utils::FormatString(L"scheduler.%lx-%lx.tmp", static_cast<unsigned long>(ended.Id()), 5ul);
  ASSERT_TRUE(folder.MakeFile(leftover, "{\"tasks\": []}"));
  Bus bus = EventSubscriptions::Create();
  {
    Scheduler scheduler(bus, folder.Root());
    ASSERT_TRUE(scheduler.Save());
    // The folder must hold the task file alone, so neither the old copy nor one made by this save
    // may remain.
    EXPECT_EQ(std::vector<std::wstring>{L"scheduler"}, folder.Entries());
  }
}

}  // namespace

namespace {

// The destruction takes the bus away before it stops the thread, and a body that is still inside
// a task run gets more than the registry's stop time-out to leave by itself.
TEST(SchedulerWorkerTest, DestructionUnsubscribesFirstAndLetsARunningTaskFinish) {
  ScratchFolder folder;
  Bus bus = EventSubscriptions::Create();
  HostStub host(bus);
  HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Written by the worker thread and read by the test thread, hence atomic.
  std::atomic<bool> finished{false};
  host.Answer(L"marketing_check", EventValue(true), [&] {
    SetEvent(entered);
    WaitForSingleObject(release, 30000);
    finished = true;
  });
  Scheduler* scheduler = new Scheduler(bus, folder.Root());
  MakeOnlyDue(*scheduler, {L"marketing"});
  ASSERT_NE(0u, scheduler->Thread().Start(Scheduler::kWorkerName, true));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(entered, 15000));

  HANDLE teardown = CreateThread(nullptr, 0, &DeleteSchedulerThread, scheduler, 0, nullptr);
  ASSERT_NE(nullptr, teardown);
  // The unsubscription comes before the stop request, so once the request is seen the empty answer
  // below is certain and not a matter of timing. The loop gives up after 1500 * 10 ms, or 15
  // seconds.
  for (int i = 0; i < 1500 && !scheduler->Thread().IsStopRequested(); ++i) Sleep(10);
  // Asked to stop, the scheduler no longer answers the bus.
  EXPECT_TRUE(bus->Fire(L"scheduler_reload").IsEmpty());
  EXPECT_EQ(0, host.Count(L"scheduler_reloaded"));
  // Past the registry's stop time-out, the task's host call comes back.
  Sleep(Scheduler::kStopTimeoutMs + 500);
  SetEvent(release);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(teardown, 15000));
  CloseHandle(teardown);
  EXPECT_TRUE(finished);
  // The run was counted and the save after the stop wrote it.
  EXPECT_EQ(1, StoredRunCount(folder.TaskFile(), L"marketing"));
  // The hook on the worker thread uses both events, so they are closed only after the teardown has
  // ended that thread.
  CloseHandle(entered);
  CloseHandle(release);
}

// The hourly version check asks a download service that holds its answer back: the stop request
// ends the request, so the worker leaves by itself within its stop time-out.
TEST(SchedulerWorkerTest, StopEndsAVersionCheckInProgress) {
  std::atomic<bool> hold{false};
  httptest::LocalServer server([&hold](const httptest::Request&) {
    httptest::Response response;
    response.body = "4.0.0.0";
    response.never_answer = hold.load();
    return response;
  });
  ASSERT_TRUE(server.Ok());
  // Set before the version manager is built, because its construction already makes a request.
  sdk::core::SetDownloadServiceUrlForTesting(server.Url(L""));
  ScratchFolder folder;
  Bus bus = EventSubscriptions::Create();
  // Built while the service answers: the construction's own check is not the one stopped.
  auto versions = std::make_shared<sdk::core::VersionManager>(L"4.0.0.0", L"tarvexdll", bus, L"", L"");
  ASSERT_EQ(sdk::core::VersionManager::kStatusUpToDate, versions->GetStatus(0, false));
  FakeCore core(bus, nullptr, versions);
  {
    Scheduler scheduler(bus, folder.Root());
    MakeOnlyDue(scheduler, {L"update_check"});
    hold = true;
    // Counted before the worker starts, so any request beyond this number comes from its check and
    // not from the construction.
    const size_t answered = server.Requests().size();
    ASSERT_NE(0u, scheduler.Thread().Start(Scheduler::kWorkerName, true));
    for (int i = 0; i < 1500 && server.Requests().size() == answered; ++i) Sleep(10);
    ASSERT_GT(server.Requests().size(), answered);
    // The request has arrived by now. The short pause lets the worker settle into waiting for the
    // answer, so that the stop meets a check in progress.
    Sleep(200);

    scheduler.Thread().Stop(Scheduler::kStopTimeoutMs);
    EXPECT_FALSE(scheduler.Thread().IsRunning());
    // The check was cut short: it failed.
    EXPECT_EQ(sdk::core::VersionManager::kStatusFailed, versions->GetStatus(0, false));
  }
  sdk::core::SetDownloadServiceUrlForTesting(L"");
}

}  // namespace
