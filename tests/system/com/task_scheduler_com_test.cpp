#include "system/com/task_scheduler_com.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fake_task_scheduler.h"

namespace {

using namespace utils::com;

class TaskSchedulerComTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(0, fake_.store.alive) << "a COM reference was not released"; }

  fake_ts::ScopedFakeScheduler fake_;
  fake_ts::Store& store_ = fake_.store;
};

TEST_F(TaskSchedulerComTest, ServicesAreCreatedAndTheNewOneConnectedAsTheLocalUser) {
  ITaskSchedulerV1Com v1;
  ITaskSchedulerV2Com v2;
  EXPECT_FALSE(v1.IsEmpty());
  EXPECT_TRUE(v1.IsReady());
  EXPECT_FALSE(v2.IsEmpty());
  EXPECT_TRUE(v2.IsReady());
  EXPECT_EQ(1, store_.connect_calls);
  for (VARTYPE type : store_.connect_types) EXPECT_EQ(VT_EMPTY, type);
}

TEST_F(TaskSchedulerComTest, UnconnectedServiceIsKeptButNotReady) {
  store_.answers["ITaskService::Connect"] = HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE);
  ITaskSchedulerV2Com v2;
  EXPECT_FALSE(v2.IsEmpty());
  EXPECT_FALSE(v2.IsReady());
  EXPECT_EQ(nullptr, v2.GetFolder(L""));  // the service answers, with its error
  EXPECT_EQ(1u, store_.folders_asked.size());
}

TEST_F(TaskSchedulerComTest, ServiceThatCannotBeCreatedStaysEmpty) {
  store_.create_v1 = REGDB_E_CLASSNOTREG;
  store_.create_v2 = REGDB_E_CLASSNOTREG;
  ITaskSchedulerV1Com v1;
  ITaskSchedulerV2Com v2;
  EXPECT_TRUE(v1.IsEmpty());
  EXPECT_FALSE(v1.IsReady());
  EXPECT_TRUE(v2.IsEmpty());
  EXPECT_FALSE(v2.IsReady());
  EXPECT_EQ(0, store_.connect_calls);
  HRESULT error = S_OK;
  EXPECT_EQ(nullptr, v1.NewWorkItem(L"x", &error));
  EXPECT_EQ(S_OK, error);  // nothing was called, so there is no HRESULT to report
  EXPECT_FALSE(v1.Delete(L"x", &error));
  EXPECT_EQ(nullptr, v2.NewTask());
}

TEST_F(TaskSchedulerComTest, EmptyWrappersFailAtOnce) {
  HRESULT error = S_OK;
  EXPECT_FALSE(IPersistFileTaskObject(nullptr).Save(L"", true));
  ITaskSchedulerV1Object item(nullptr);
  EXPECT_FALSE(item.SetApplicationName(L"a"));
  EXPECT_EQ(L"", item.GetApplicationName());
  EXPECT_EQ(L"", item.GetParameters());
  EXPECT_FALSE(item.StopIfRunning(&error));
  EXPECT_FALSE(item.Save());
  EXPECT_EQ(nullptr, IFolderTaskSchedulerV2(nullptr).GetTask(L"t"));
  EXPECT_FALSE(IFolderTaskSchedulerV2(nullptr).DeleteTask(L"t", &error));
  EXPECT_EQ(nullptr, ITaskSchedulerV2Object(nullptr).GetDefinition());
  EXPECT_EQ(nullptr, ITaskSchedulerV2Definition(nullptr).GetActions());
  EXPECT_FALSE(ITaskSchedulerV2Settings(nullptr).SetStopIfGoingOnBatteries(false));
  EXPECT_EQ(0, ITaskSchedulerV2Principal(nullptr).GetRunLevel());
  EXPECT_EQ(0, ITaskSchedulerV2Principal(nullptr).GetLogonType());
  EXPECT_FALSE(ITaskSchedulerV2Principal(nullptr).SetRunLevel(1));
  EXPECT_TRUE(ITaskSchedulerV2ActionsCollection(nullptr).List().empty());
  EXPECT_EQ(nullptr, ITaskSchedulerV2ActionsCollection(nullptr).Create(0));
  EXPECT_EQ(-1, ITaskSchedulerV2Action(nullptr).GetType());
  EXPECT_EQ(nullptr, ITaskSchedulerV2Action(nullptr).AsExecAction());
  EXPECT_EQ(L"", ITaskSchedulerV2ActionExec(nullptr).GetPath());
  EXPECT_FALSE(ITaskSchedulerV2ActionExec(nullptr).SetPath(L"p"));
  EXPECT_EQ(nullptr, ITaskSchedulerV2TriggersCollection(nullptr).Create(9));
  EXPECT_EQ(S_OK, error);
}

TEST_F(TaskSchedulerComTest, ReleaseEmptiesTheWrapperOnce) {
  ITaskSchedulerV2Com v2;
  std::unique_ptr<ITaskSchedulerV2Definition> definition = v2.NewTask();
  ASSERT_NE(nullptr, definition);
  const LONG alive = store_.alive;
  definition->Release();
  EXPECT_TRUE(definition->IsEmpty());
  EXPECT_EQ(alive - 1, store_.alive);
  definition->Release();
  definition.reset();
  EXPECT_EQ(alive - 1, store_.alive);
  EXPECT_EQ(nullptr, ITaskSchedulerV2Definition(nullptr).GetSettings());
}

TEST_F(TaskSchedulerComTest, AnswerOtherThanSokHandsOutNothingAndReleasesIt) {
  ITaskSchedulerV2Com v2;
  for (HRESULT answer : {S_FALSE, E_FAIL}) {
    store_.answers["ITaskService::NewTask"] = answer;
    const LONG alive = store_.alive;
    EXPECT_EQ(nullptr, v2.NewTask()) << std::hex << answer;
    EXPECT_EQ(alive, store_.alive) << std::hex << answer;
  }
}

TEST_F(TaskSchedulerComTest, SettersAreTrueOnlyForSok) {
  ITaskSchedulerV2Com v2;
  std::unique_ptr<ITaskSchedulerV2Definition> definition = v2.NewTask();
  ASSERT_NE(nullptr, definition);
  std::unique_ptr<ITaskSchedulerV2ActionsCollection> actions = definition->GetActions();
  ASSERT_NE(nullptr, actions);
  std::unique_ptr<ITaskSchedulerV2Action> action = actions->Create(kTaskActionExec);
  ASSERT_NE(nullptr, action);
  std::unique_ptr<ITaskSchedulerV2ActionExec> exec = action->AsExecAction();
  ASSERT_NE(nullptr, exec);

  EXPECT_TRUE(exec->SetPath(L"C:\\Program Files\\Tarvex\\tarvex.exe"));
  EXPECT_EQ(L"C:\\Program Files\\Tarvex\\tarvex.exe", exec->GetPath());
  store_.answers["put_Arguments"] = S_FALSE;
  EXPECT_FALSE(exec->SetArguments(L"-minimize"));
  store_.answers["get_Path"] = E_ACCESSDENIED;
  EXPECT_EQ(L"", exec->GetPath());
  store_.answers["get_Path"] = S_FALSE;
  EXPECT_EQ(L"", exec->GetPath());

  std::unique_ptr<ITaskSchedulerV2Principal> principal = definition->GetPrincipal();
  ASSERT_NE(nullptr, principal);
  EXPECT_TRUE(principal->SetRunLevel(kTaskRunLevelHighest));
  EXPECT_EQ(kTaskRunLevelHighest, principal->GetRunLevel());
  store_.answers["IPrincipal::get_RunLevel"] = E_NOTIMPL;
  EXPECT_EQ(0, principal->GetRunLevel());
}

TEST_F(TaskSchedulerComTest, ActionsAreListedInOrderSkippingUnreadableOnes) {
  fake_ts::Definition content;
  content.actions = {{6, L"", L"", L""}, {0, L"a.exe", L"", L""}, {0, L"b.exe", L"", L""}};
  fake_.AddTask(L"listed", content);
  ITaskSchedulerV2Com v2;
  std::unique_ptr<IFolderTaskSchedulerV2> folder = v2.GetFolder(L"");
  ASSERT_NE(nullptr, folder);
  std::unique_ptr<ITaskSchedulerV2Object> task = folder->GetTask(L"listed");
  ASSERT_NE(nullptr, task);
  std::unique_ptr<ITaskSchedulerV2Definition> definition = task->GetDefinition();
  ASSERT_NE(nullptr, definition);
  std::unique_ptr<ITaskSchedulerV2ActionsCollection> actions = definition->GetActions();
  ASSERT_NE(nullptr, actions);

  auto listed = actions->List();
  ASSERT_EQ(3u, listed.size());
  EXPECT_EQ(6, listed[0]->GetType());
  EXPECT_EQ(nullptr, listed[0]->AsExecAction());
  EXPECT_EQ(L"b.exe", listed[2]->AsExecAction()->GetPath());

  store_.answers["IActionCollection::get_Item"] = E_INVALIDARG;
  EXPECT_TRUE(actions->List().empty());
  store_.answers["IActionCollection::get_Count"] = E_NOTIMPL;
  EXPECT_TRUE(actions->List().empty());
}

TEST_F(TaskSchedulerComTest, StopIfRunningStopsOnlyARunningTask) {
  fake_ts::Definition content;
  fake_.AddTask(L"idle", content);
  fake_.AddTask(L"busy", content, kTaskStateRunning);
  ITaskSchedulerV2Com v2;
  std::unique_ptr<IFolderTaskSchedulerV2> folder = v2.GetFolder(L"");
  ASSERT_NE(nullptr, folder);

  HRESULT error = S_OK;
  EXPECT_TRUE(folder->GetTask(L"idle")->StopIfRunning(&error));
  EXPECT_EQ(0, store_.tasks[L"|idle"].stop_calls);
  EXPECT_TRUE(folder->GetTask(L"busy")->StopIfRunning(&error));
  EXPECT_EQ(1, store_.tasks[L"|busy"].stop_calls);
  EXPECT_EQ(S_OK, error);

  store_.tasks[L"|busy"].state = kTaskStateRunning;
  store_.answers["IRegisteredTask::Stop"] = E_ACCESSDENIED;
  EXPECT_FALSE(folder->GetTask(L"busy")->StopIfRunning(&error));
  EXPECT_EQ(E_ACCESSDENIED, error);
}

TEST_F(TaskSchedulerComTest, WorkItemTextsAndErrors) {
  ITaskSchedulerV1Com v1;
  HRESULT error = S_OK;
  std::unique_ptr<ITaskSchedulerV1Object> item = v1.NewWorkItem(L"item", &error);
  ASSERT_NE(nullptr, item);
  EXPECT_EQ(S_OK, error);
  EXPECT_TRUE(store_.new_work_item_ids_right);
  EXPECT_TRUE(item->SetParameters(L"-autoscan"));
  EXPECT_TRUE(item->Save());
  ASSERT_EQ(1u, store_.saved_file_names.size());
  EXPECT_EQ(L"(null)", store_.saved_file_names[0]);  // saved under the item's own name
  EXPECT_EQ(TRUE, store_.saved_remember[0]);
  item.reset();

  item = v1.Activate(L"item");
  ASSERT_NE(nullptr, item);
  EXPECT_EQ(L"-autoscan", item->GetParameters());
  EXPECT_EQ(L"", item->GetApplicationName());
  store_.answers["ITask::GetParameters"] = E_FAIL;
  EXPECT_EQ(L"", item->GetParameters());

  EXPECT_EQ(nullptr, v1.NewWorkItem(L"item", &error));
  EXPECT_EQ(fake_ts::kExists, error);
  EXPECT_FALSE(v1.Delete(L"missing", &error));
  EXPECT_EQ(fake_ts::kNotFound, error);
  EXPECT_EQ(nullptr, v1.Activate(L"missing"));

  store_.items[L"item"].status = kTaskStatusRunningV1;
  std::unique_ptr<ITaskSchedulerV1Object> running = v1.Activate(L"item");
  ASSERT_NE(nullptr, running);
  error = S_OK;
  EXPECT_TRUE(running->StopIfRunning(&error));
  EXPECT_EQ(1, store_.items[L"item"].terminate_calls);
  EXPECT_EQ(S_OK, error);
}

}  // namespace
