#include "system/tasks/scheduled_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "system/com/com_support.h"
#include "system/com/fake_task_scheduler.h"

namespace {

using utils::com::ComInitializer;
using utils::system::CreateScheduledTask;
using utils::system::DeleteScheduledTask;
using utils::system::QueryScheduledTask;
using utils::system::ScheduledTaskInfo;

ScheduledTaskInfo LogonTask(const std::wstring& name, int version = 2) {
  ScheduledTaskInfo task;
  task.task_name = name;
  task.application_path = L"C:\\Program Files\\Tarvex\\tarvex.exe";
  task.parameters = L"-minimize -autoscan";
  task.working_directory = L"C:\\Program Files\\Tarvex";
  task.version = version;
  task.highest_privileges = true;
  task.interactive_logon = true;
  return task;
}

// --- Against the in-memory scheduler ------------------------------------------------------------

class ScheduledTaskLogicTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(0, store_.alive) << "a COM reference was not released"; }

  fake_ts::ScopedFakeScheduler fake_;
  fake_ts::Store& store_ = fake_.store;
};

TEST_F(ScheduledTaskLogicTest, CreatesALogonTaskThatStartsTheProgram) {
  HRESULT error = S_OK;
  ASSERT_TRUE(CreateScheduledTask(LogonTask(L"Tarvex"), &error));
  EXPECT_EQ(S_OK, error);

  ASSERT_EQ(1u, store_.tasks.count(L"|Tarvex"));
  const fake_ts::Definition& stored = store_.tasks[L"|Tarvex"].definition;
  ASSERT_EQ(1u, stored.actions.size());
  EXPECT_EQ(0, stored.actions[0].type);
  EXPECT_EQ(L"C:\\Program Files\\Tarvex\\tarvex.exe", stored.actions[0].path);
  EXPECT_EQ(L"-minimize -autoscan", stored.actions[0].arguments);
  EXPECT_EQ(L"C:\\Program Files\\Tarvex", stored.actions[0].directory);
  EXPECT_EQ(std::vector<int>{9}, stored.triggers);
  EXPECT_EQ(1, stored.run_level);
  EXPECT_EQ(3, stored.logon_type);
  EXPECT_EQ(VARIANT_FALSE, stored.disallow_on_batteries);
  EXPECT_EQ(VARIANT_FALSE, stored.stop_on_batteries);

  EXPECT_EQ(std::vector<std::wstring>{L""}, store_.folders_asked);
  EXPECT_EQ(std::vector<LONG>{0}, store_.new_task_flags);
  const fake_ts::RegisterCall& call = store_.last_register;
  EXPECT_EQ(L"Tarvex", call.path);
  EXPECT_EQ(6, call.flags);
  EXPECT_EQ(VT_EMPTY, call.user_type);
  EXPECT_EQ(VT_EMPTY, call.password_type);
  EXPECT_EQ(3, call.logon_type);
  EXPECT_EQ(VT_BSTR, call.sddl_type);
  EXPECT_FALSE(call.sddl_is_null);
  EXPECT_EQ(L"", call.sddl);
}

TEST_F(ScheduledTaskLogicTest, FlagsOffGiveLeastPrivilegeAndNoLogonTypeButTheSameRegistration) {
  ScheduledTaskInfo task = LogonTask(L"Plain");
  task.highest_privileges = false;
  task.interactive_logon = false;
  task.folder = L"\\Tarvex";
  ASSERT_TRUE(CreateScheduledTask(task));
  const fake_ts::Definition& stored = store_.tasks[L"\\Tarvex|Plain"].definition;
  EXPECT_EQ(0, stored.run_level);
  EXPECT_EQ(0, stored.logon_type);
  EXPECT_EQ(3, store_.last_register.logon_type);  // the registration's own log-on type is fixed
}

TEST_F(ScheduledTaskLogicTest, CreatingAnExistingNameReplacesItsDefinition) {
  fake_ts::Definition old;
  old.actions = {{0, L"C:\\old.exe", L"", L""}};
  fake_.AddTask(L"Tarvex", old);
  ASSERT_TRUE(CreateScheduledTask(LogonTask(L"Tarvex")));
  ASSERT_EQ(1u, store_.tasks[L"|Tarvex"].definition.actions.size());
  EXPECT_EQ(L"C:\\Program Files\\Tarvex\\tarvex.exe", store_.tasks[L"|Tarvex"].definition.actions[0].path);
}

TEST_F(ScheduledTaskLogicTest, IgnoredResultsDoNotStopTheCreation) {
  // What an incomplete Task Scheduler answers: settings, principal and trigger unsupported.
  for (const char* method : {"IPrincipal::put_RunLevel", "IPrincipal::put_LogonType",
                             "ITaskSettings::put_DisallowStartIfOnBatteries",
                             "ITaskSettings::put_StopIfGoingOnBatteries", "put_WorkingDirectory",
                             "ITriggerCollection::Create", "ITaskDefinition::get_Triggers"}) {
    store_.answers[method] = E_NOTIMPL;
  }
  EXPECT_TRUE(CreateScheduledTask(LogonTask(L"Partial")));
  EXPECT_TRUE(store_.tasks[L"|Partial"].definition.triggers.empty());
  EXPECT_EQ(L"C:\\Program Files\\Tarvex\\tarvex.exe", store_.tasks[L"|Partial"].definition.actions[0].path);
}

TEST_F(ScheduledTaskLogicTest, AStepThatYieldsNoObjectEndsTheCreation) {
  const char* steps[] = {"ITaskService::GetFolder",       "ITaskService::NewTask",
                         "ITaskDefinition::get_Settings", "ITaskDefinition::get_Principal",
                         "ITaskDefinition::get_Actions",  "IActionCollection::Create"};
  for (const char* step : steps) {
    for (HRESULT answer : {E_FAIL, S_FALSE}) {
      store_.answers.clear();
      store_.answers[step] = answer;
      store_.register_calls = 0;
      HRESULT error = S_OK;
      EXPECT_FALSE(CreateScheduledTask(LogonTask(L"Broken"), &error)) << step << " " << std::hex << answer;
      EXPECT_EQ(0, store_.register_calls) << step;
      EXPECT_EQ(S_OK, error) << step;
      EXPECT_EQ(0, store_.alive) << step;
    }
  }
  EXPECT_TRUE(store_.tasks.empty());
}

TEST_F(ScheduledTaskLogicTest, ActionThatIsNotExecutableEndsTheCreation) {
  // An action whose type cannot be read is not taken for an executable one.
  store_.answers["IAction::get_Type"] = E_FAIL;
  EXPECT_FALSE(CreateScheduledTask(LogonTask(L"Odd")));
  EXPECT_EQ(0, store_.register_calls);
}

TEST_F(ScheduledTaskLogicTest, FailedRegistrationReportsItsHresult) {
  store_.answers["ITaskFolder::RegisterTaskDefinition"] = E_ACCESSDENIED;
  HRESULT error = S_OK;
  EXPECT_FALSE(CreateScheduledTask(LogonTask(L"Denied"), &error));
  EXPECT_EQ(E_ACCESSDENIED, error);
  EXPECT_FALSE(CreateScheduledTask(LogonTask(L"Denied")));  // no out error: still just false
}

TEST_F(ScheduledTaskLogicTest, UnconnectedServiceIsStillUsedAndFailsTheOperations) {
  store_.answers["ITaskService::Connect"] = HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_FALSE(CreateScheduledTask(LogonTask(L"Offline")));
  EXPECT_FALSE(DeleteScheduledTask(LogonTask(L"Offline")));
  EXPECT_TRUE(QueryScheduledTask(2, L"", L"Offline").task_name.empty());
  EXPECT_EQ(3u, store_.folders_asked.size());
}

TEST_F(ScheduledTaskLogicTest, QueryReadsTheFirstExecutableActionAndThePrincipal) {
  fake_ts::Definition content;
  content.actions = {{6, L"", L"", L""},
                     {0, L"C:\\Tarvex\\tarvex.exe", L"-minimize", L"C:\\Tarvex"},
                     {0, L"C:\\second.exe", L"-x", L"C:\\"}};
  content.run_level = 1;
  content.logon_type = 3;
  fake_.AddTask(L"Tarvex", content);

  ScheduledTaskInfo found = QueryScheduledTask(2, L"", L"Tarvex");
  EXPECT_EQ(L"Tarvex", found.task_name);
  EXPECT_EQ(L"C:\\Tarvex\\tarvex.exe", found.application_path);
  EXPECT_EQ(L"-minimize", found.parameters);
  EXPECT_EQ(L"C:\\Tarvex", found.working_directory);
  EXPECT_EQ(L"", found.folder);
  EXPECT_EQ(2, found.version);
  EXPECT_TRUE(found.highest_privileges);
  EXPECT_TRUE(found.interactive_logon);

  store_.tasks[L"|Tarvex"].definition.run_level = 0;
  store_.tasks[L"|Tarvex"].definition.logon_type = 1;  // TASK_LOGON_PASSWORD
  found = QueryScheduledTask(2, L"", L"Tarvex");
  EXPECT_EQ(L"Tarvex", found.task_name);
  EXPECT_FALSE(found.highest_privileges);
  EXPECT_FALSE(found.interactive_logon);
}

TEST_F(ScheduledTaskLogicTest, QueryFindsNoTaskWithoutAnExecutableActionOrAPrincipal) {
  fake_ts::Definition mail_only;
  mail_only.actions = {{6, L"", L"", L""}};
  mail_only.run_level = 1;
  fake_.AddTask(L"Mail", mail_only);
  EXPECT_TRUE(QueryScheduledTask(2, L"", L"Mail").task_name.empty());
  EXPECT_TRUE(QueryScheduledTask(2, L"", L"Missing").task_name.empty());

  fake_ts::Definition runs;
  runs.actions = {{0, L"C:\\a.exe", L"", L""}};
  fake_.AddTask(L"Runs", runs);
  store_.answers["ITaskDefinition::get_Principal"] = E_FAIL;
  ScheduledTaskInfo found = QueryScheduledTask(2, L"", L"Runs");
  EXPECT_TRUE(found.task_name.empty());
  EXPECT_TRUE(found.application_path.empty());
}

TEST_F(ScheduledTaskLogicTest, DeleteStopsARunningTaskFirst) {
  fake_.AddTask(L"Busy", fake_ts::Definition(), utils::com::kTaskStateRunning);
  HRESULT error = S_OK;
  EXPECT_TRUE(DeleteScheduledTask(LogonTask(L"Busy"), &error));
  EXPECT_EQ(S_OK, error);
  EXPECT_TRUE(store_.tasks.empty());
  auto stop = std::find(store_.calls.begin(), store_.calls.end(), "IRegisteredTask::Stop");
  auto remove = std::find(store_.calls.begin(), store_.calls.end(), "ITaskFolder::DeleteTask");
  ASSERT_NE(store_.calls.end(), stop);
  EXPECT_LT(stop, remove);
  EXPECT_EQ(std::vector<LONG>{0}, store_.delete_flags);
}

TEST_F(ScheduledTaskLogicTest, DeleteOfAnIdleTaskDoesNotStopIt) {
  fake_.AddTask(L"Idle", fake_ts::Definition());
  EXPECT_TRUE(DeleteScheduledTask(LogonTask(L"Idle")));
  EXPECT_EQ(store_.calls.end(), std::find(store_.calls.begin(), store_.calls.end(), "IRegisteredTask::Stop"));
}

TEST_F(ScheduledTaskLogicTest, DeleteReportsTheFailuresItMeets) {
  HRESULT error = S_OK;
  EXPECT_FALSE(DeleteScheduledTask(LogonTask(L"Missing"), &error));
  EXPECT_EQ(fake_ts::kNotFound, error);

  // A stop that fails is reported, but the task is deleted all the same.
  fake_.AddTask(L"Stubborn", fake_ts::Definition(), utils::com::kTaskStateRunning);
  store_.answers["IRegisteredTask::Stop"] = E_ACCESSDENIED;
  error = S_OK;
  EXPECT_TRUE(DeleteScheduledTask(LogonTask(L"Stubborn"), &error));
  EXPECT_EQ(E_ACCESSDENIED, error);
  EXPECT_TRUE(store_.tasks.empty());

  store_.answers.clear();
  store_.answers["ITaskService::GetFolder"] = E_FAIL;
  fake_.AddTask(L"Kept", fake_ts::Definition());
  error = S_OK;
  EXPECT_FALSE(DeleteScheduledTask(LogonTask(L"Kept"), &error));
  EXPECT_EQ(S_OK, error);
  EXPECT_EQ(1u, store_.tasks.size());
}

TEST_F(ScheduledTaskLogicTest, WorkItemIsCreatedSavedReopenedAndSavedAgain) {
  ScheduledTaskInfo task = LogonTask(L"Tarvex", 1);
  HRESULT error = S_OK;
  ASSERT_TRUE(CreateScheduledTask(task, &error));
  EXPECT_EQ(S_OK, error);
  EXPECT_TRUE(store_.new_work_item_ids_right);
  EXPECT_TRUE(store_.activate_id_right);
  EXPECT_EQ((std::vector<std::wstring>{L"(null)", L"(null)"}), store_.saved_file_names);
  EXPECT_EQ((std::vector<BOOL>{TRUE, TRUE}), store_.saved_remember);
  const fake_ts::WorkItem& item = store_.items[L"Tarvex"];
  EXPECT_EQ(task.application_path, item.application);
  EXPECT_EQ(task.parameters, item.parameters);
  EXPECT_EQ(task.working_directory, item.directory);

  ScheduledTaskInfo found = QueryScheduledTask(1, L"ignored", L"Tarvex");
  EXPECT_EQ(L"Tarvex", found.task_name);
  EXPECT_EQ(task.application_path, found.application_path);
  EXPECT_EQ(task.parameters, found.parameters);
  EXPECT_EQ(task.working_directory, found.working_directory);
  EXPECT_EQ(1, found.version);
  EXPECT_FALSE(found.highest_privileges);
  EXPECT_FALSE(found.interactive_logon);
  EXPECT_TRUE(QueryScheduledTask(1, L"", L"Missing").task_name.empty());
}

TEST_F(ScheduledTaskLogicTest, WorkItemOfAnExistingNameFailsAtCreation) {
  fake_ts::WorkItem existing;
  existing.application = L"C:\\other.exe";
  store_.items[L"Taken"] = existing;
  HRESULT error = S_OK;
  EXPECT_FALSE(CreateScheduledTask(LogonTask(L"Taken", 1), &error));
  EXPECT_EQ(fake_ts::kExists, error);
  EXPECT_EQ(L"C:\\other.exe", store_.items[L"Taken"].application);
  EXPECT_TRUE(store_.saved_file_names.empty());
}

TEST_F(ScheduledTaskLogicTest, WorkItemThatCannotBeSavedFails) {
  store_.answers["IPersistFile::Save"] = E_ACCESSDENIED;
  EXPECT_FALSE(CreateScheduledTask(LogonTask(L"Unsaved", 1)));
  EXPECT_TRUE(store_.items.empty());
  EXPECT_EQ(1u, store_.saved_file_names.size());
}

TEST_F(ScheduledTaskLogicTest, WorkItemIsTerminatedWhenRunningThenDeleted) {
  fake_ts::WorkItem running;
  running.status = utils::com::kTaskStatusRunningV1;
  store_.items[L"Running"] = running;
  store_.items[L"Idle"] = fake_ts::WorkItem();
  HRESULT error = S_OK;
  EXPECT_TRUE(DeleteScheduledTask(LogonTask(L"Idle", 1), &error));
  EXPECT_EQ(store_.calls.end(), std::find(store_.calls.begin(), store_.calls.end(), "ITask::Terminate"));
  EXPECT_TRUE(DeleteScheduledTask(LogonTask(L"Running", 1), &error));
  EXPECT_NE(store_.calls.end(), std::find(store_.calls.begin(), store_.calls.end(), "ITask::Terminate"));
  EXPECT_EQ(S_OK, error);
  EXPECT_TRUE(store_.items.empty());

  EXPECT_FALSE(DeleteScheduledTask(LogonTask(L"Running", 1), &error));
  EXPECT_EQ(fake_ts::kNotFound, error);
}

// The scheduler service reads a work item's file when it changes; a delete meeting that read is
// refused with a sharing violation for a moment, and only for a moment.
TEST_F(ScheduledTaskLogicTest, WorkItemHeldForAMomentIsDeletedAllTheSame) {
  const HRESULT shared = HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
  store_.items[L"Held"] = fake_ts::WorkItem();
  store_.answers["ITaskScheduler::Delete"] = shared;
  store_.answer_counts["ITaskScheduler::Delete"] = 3;
  HRESULT error = S_OK;
  EXPECT_TRUE(DeleteScheduledTask(LogonTask(L"Held", 1), &error));
  EXPECT_EQ(S_OK, error);
  EXPECT_TRUE(store_.items.empty());
  EXPECT_EQ(4, std::count(store_.calls.begin(), store_.calls.end(), "ITaskScheduler::Delete"));

  // Held for good: the failure is reported after a bounded wait, and other failures at once.
  for (const HRESULT answer : {shared, E_ACCESSDENIED}) {
    store_.items[L"Kept"] = fake_ts::WorkItem();
    store_.answers["ITaskScheduler::Delete"] = answer;
    store_.calls.clear();
    error = S_OK;
    EXPECT_FALSE(DeleteScheduledTask(LogonTask(L"Kept", 1), &error));
    EXPECT_EQ(answer, error);
    const auto deletes = std::count(store_.calls.begin(), store_.calls.end(), "ITaskScheduler::Delete");
    if (answer == shared) {
      EXPECT_GT(deletes, 1);
    } else {
      EXPECT_EQ(1, deletes);
    }
    EXPECT_EQ(1u, store_.items.count(L"Kept"));
    store_.items.clear();
  }
}

TEST_F(ScheduledTaskLogicTest, MissingOldSchedulerFailsTheOldOperations) {
  store_.create_v1 = REGDB_E_CLASSNOTREG;
  HRESULT error = S_OK;
  EXPECT_FALSE(CreateScheduledTask(LogonTask(L"Tarvex", 1), &error));
  EXPECT_FALSE(DeleteScheduledTask(LogonTask(L"Tarvex", 1), &error));
  EXPECT_EQ(S_OK, error);
  EXPECT_TRUE(QueryScheduledTask(1, L"", L"Tarvex").task_name.empty());
}

TEST_F(ScheduledTaskLogicTest, UnknownVersionDoesNothing) {
  fake_.AddTask(L"Tarvex", fake_ts::Definition());
  HRESULT error = S_OK;
  EXPECT_FALSE(CreateScheduledTask(LogonTask(L"Tarvex", 3), &error));
  EXPECT_FALSE(DeleteScheduledTask(LogonTask(L"Tarvex", 3), &error));
  ScheduledTaskInfo found = QueryScheduledTask(3, L"", L"Tarvex");
  EXPECT_EQ(3, found.version);
  EXPECT_TRUE(found.task_name.empty());
  EXPECT_TRUE(found.application_path.empty());
  EXPECT_FALSE(found.highest_privileges);
  EXPECT_EQ(S_OK, error);
  EXPECT_EQ(1u, store_.tasks.size());
  // Both services are still built (and the new one connected) for every operation.
  EXPECT_EQ(3, store_.created_v1);
  EXPECT_EQ(3, store_.created_v2);
  EXPECT_EQ(std::vector<std::string>(3, "ITaskService::Connect"), store_.calls);
}

// --- COM switched off: its own process, since the switch never goes back ------------------------

utils::containers::ByteBuffer ReadTamperedThumbnailCache(const std::wstring& root, const std::wstring& key) {
  if (root == L"HKEY_CLASSES_ROOT" && key.find(L"{AB8902B4-09CA-4bb6-B78D-A8F59079A8D5}\\InprocServer32") !=
                                          std::wstring::npos) {
    return utils::containers::ByteBuffer(std::wstring(L"C:\\ProgramData\\thumb.dll"), false);
  }
  return utils::containers::ByteBuffer();
}

// Run only in a child process started by the test below.
TEST(ScheduledTaskComDisabledProcess, DISABLED_NoOperationSucceeds) {
  fake_ts::ScopedFakeScheduler fake;
  fake.AddTask(L"Tarvex", fake_ts::Definition());
  utils::com::SetComRegistryReader(ReadTamperedThumbnailCache);
  ComInitializer com(false);
  ASSERT_TRUE(utils::com::IsComDisabled());
  for (int version : {1, 2}) {
    EXPECT_FALSE(CreateScheduledTask(LogonTask(L"Tarvex", version)));
    EXPECT_FALSE(DeleteScheduledTask(LogonTask(L"Tarvex", version)));
    ScheduledTaskInfo found = QueryScheduledTask(version, L"", L"Tarvex");
    EXPECT_TRUE(found.task_name.empty());
    EXPECT_EQ(version, found.version);
  }
  EXPECT_EQ(0, fake.store.created_v1 + fake.store.created_v2);
  com.Uninitialize();
  utils::com::SetComRegistryReader(nullptr);
}

TEST(ScheduledTaskComDisabledTest, TamperedRegistrationFailsEveryOperation) {
  wchar_t exe[MAX_PATH] = {};
  ASSERT_NE(0u, GetModuleFileNameW(nullptr, exe, MAX_PATH));
  std::wstring command = L"\"" + std::wstring(exe) +
                         L"\" --gtest_also_run_disabled_tests --gtest_filter=ScheduledTaskComDisabledProcess.* "
                         L"--gtest_color=no";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 120000));
  DWORD code = 1;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  EXPECT_EQ(0u, code);
}

// --- The real Task Scheduler -------------------------------------------------------------------

// Tasks of this test's own, uniquely named, removed again whatever the test did.
class ScheduledTaskSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(com_.IsInitialized());
    name_ = L"TarvexTest-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount());
  }
  void TearDown() override {
    for (int version : {2, 1}) {
      ScheduledTaskInfo task;
      task.task_name = name_;
      task.version = version;
      DeleteScheduledTask(task);
    }
    // A work item that its scheduler would not delete is a file of the Tasks folder.
    wchar_t windows[MAX_PATH] = {};
    if (GetWindowsDirectoryW(windows, MAX_PATH)) {
      DeleteFileW((std::wstring(windows) + L"\\Tasks\\" + name_ + L".job").c_str());
    }
    com_.Uninitialize();
  }

  ComInitializer com_{false};
  std::wstring name_;
};

TEST_F(ScheduledTaskSystemTest, NewSchedulerCreatesAndDeletesTheTask) {
  {
    utils::com::ITaskSchedulerV2Com service;
    ASSERT_TRUE(service.IsReady());
  }
  ScheduledTaskInfo task = LogonTask(name_);
  task.application_path = L"C:\\windows\\notepad.exe";
  HRESULT error = S_OK;
  ASSERT_TRUE(CreateScheduledTask(task, &error)) << std::hex << error;
  EXPECT_TRUE(CreateScheduledTask(task, &error)) << "replacing " << std::hex << error;

  // Where the scheduler keeps the action, the query reads it back; where it does not, the task
  // counts as absent.
  ScheduledTaskInfo found = QueryScheduledTask(2, L"", name_);
  if (!found.task_name.empty()) {
    EXPECT_EQ(name_, found.task_name);
    EXPECT_EQ(task.application_path, found.application_path);
    EXPECT_EQ(task.parameters, found.parameters);
  }

  EXPECT_TRUE(DeleteScheduledTask(task, &error)) << std::hex << error;
  error = S_OK;
  EXPECT_FALSE(DeleteScheduledTask(task, &error));
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), error);
  EXPECT_TRUE(QueryScheduledTask(2, L"", name_).task_name.empty());
}

TEST_F(ScheduledTaskSystemTest, OldSchedulerRoundTripsTheWorkItem) {
  ScheduledTaskInfo task = LogonTask(name_, 1);
  task.application_path = L"C:\\windows\\notepad.exe";
  HRESULT error = S_OK;
  ASSERT_TRUE(CreateScheduledTask(task, &error)) << std::hex << error;

  ScheduledTaskInfo found = QueryScheduledTask(1, L"", name_);
  EXPECT_EQ(name_, found.task_name);
  EXPECT_EQ(task.application_path, found.application_path);
  EXPECT_EQ(task.parameters, found.parameters);
  EXPECT_EQ(task.working_directory, found.working_directory);

  EXPECT_TRUE(DeleteScheduledTask(task, &error)) << std::hex << error;
  EXPECT_TRUE(QueryScheduledTask(1, L"", name_).task_name.empty());
}

}  // namespace
