// Another process of the session makes the stop-event names of the coming thread identifiers
// first, before Uninstall runs: locked against everyone, or open to everyone and set every few
// milliseconds. The core's workers must come up and go down as if nobody had been there.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/bus/tx_core.h"
#include "core/bus/workers.h"
#include "core/exports/tarvexdll.h"
#include "core/install/install_manager.h"
#include "core/online/agent.h"
#include "core/online/online_settings.h"
#include "core/scheduler/scheduler.h"
#include "foundation/logging/debug.h"
#include "system/threads/worker_thread.h"
#include "tests/core/exports/exports_test_support.h"
#include "tests/support/name_squatter.h"

using exports_test::Acp;
using exports_test::ScratchDirectory;

namespace {

// What the workers looked like when the core announced itself.
struct Seen {
  bool recorded = false;
  bool initialization_stop_requested = true;
  bool scheduler_running = false;
  bool scheduler_stop_requested = true;
  bool agent_running = false;
  bool agent_stop_requested = true;
  bool writer_running = false;
  DWORD scheduler_thread = 0;
  DWORD agent_thread = 0;
};
Seen g_seen;

void RecordWorker(sdk::core::TXCore* core, const wchar_t* name, bool* running, bool* stop_requested,
                  DWORD* thread_id) {
  std::shared_ptr<utils::system::IWorker> worker = core->GetWorkers().LockForUse(name);
  if (!worker) return;
  *thread_id = worker->Thread().ThreadId();
  // Long enough for a squatter that sets the names every few milliseconds to have done so.
  Sleep(200);
  *running = worker->Thread().IsRunning();
  *stop_requested = worker->Thread().IsStopRequested();
  worker->ReleaseUse();
}

bool RecordWorkers(sdk::core::TXCore* core) {
  RecordWorker(core, sdk::scheduler::Scheduler::kWorkerName, &g_seen.scheduler_running, &g_seen.scheduler_stop_requested,
               &g_seen.scheduler_thread);
  RecordWorker(core, sdk::agent::Agent::kWorkerName, &g_seen.agent_running, &g_seen.agent_stop_requested,
               &g_seen.agent_thread);
  // This hook runs on the initialisation worker's own thread.
  const utils::system::WorkerThread* current = utils::system::WorkerThread::Current();
  g_seen.initialization_stop_requested = current == nullptr || current->IsStopRequested();
  g_seen.writer_running = utils::debug::Debug::Instance().IsWriterRunning();
  g_seen.recorded = true;
  return true;
}

// An installation whose web agent is switched on (its server a closed local port), so that all
// of the core's workers run.
bool MakeInstallationWithAgent(const ScratchDirectory& directory, const std::wstring& program_name) {
  if (!exports_test::MakeInstallation(directory, program_name)) return false;
  sdk::core::TXConfig config(program_name, L"Calvion Software", directory.Join(L"config.ini"), std::wstring(),
                             sdk::core::ConfigurationKey(), false, sdk::core::EventSubscriptions::Create());
  return config.SetBool(sdk::agent::Agent::kEnableSetting, true, false, true) &&
         config.SetString(L"/config/network/web_agent_server_url", L"http://127.0.0.1:9", false, true) &&
         config.SetString(L"/config/network/web_agent_token", L"squat-test", false, true) && config.Write(true);
}

class NamedObjectSquattingTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    surroundings_.reset(new exports_test::UninstallSurroundings(L"tx-squat-run"));
    ASSERT_TRUE(surroundings_->Ready());
    hooks_.before_announce = &RecordWorkers;
    sdk::core::SetCoreHooksForTesting(&hooks_);
    g_seen = Seen();
  }

  void TearDown() override {
    sdk::core::SetCoreHooksForTesting(nullptr);
    surroundings_.reset();
  }

  std::unique_ptr<exports_test::UninstallSurroundings> surroundings_;
  sdk::core::CoreTestHooks hooks_;
};

}  // namespace

TEST_P(NamedObjectSquattingTest, UninstallRunsWholeAndEveryWorkerStartsAndStops) {
  const bool open_and_set = GetParam();
  txtest::NameSquatter squatter(L"Scheduler,Agent,TXCoreInitializationWorker,AsyncLogging", open_and_set);
  ASSERT_TRUE(squatter.Ready());

  ScratchDirectory directory(L"tx-squat");
  ASSERT_TRUE(MakeInstallationWithAgent(directory, exports_test::UniqueTag(L"TxSquat")));
  EXPECT_EQ(Uninstall(Acp(directory.Path()).c_str(), "exe"), TRUE);
  EXPECT_FALSE(exports_test::PathExists(directory.Path()));
  EXPECT_FALSE(utils::debug::Debug::Instance().IsWriterRunning());

  ASSERT_TRUE(g_seen.recorded);
  // The squatter held the names these workers' stop events would have had.
  EXPECT_TRUE(squatter.Covers(g_seen.scheduler_thread)) << g_seen.scheduler_thread;
  EXPECT_TRUE(squatter.Covers(g_seen.agent_thread)) << g_seen.agent_thread;
  EXPECT_FALSE(g_seen.initialization_stop_requested);
  EXPECT_TRUE(g_seen.scheduler_running);
  EXPECT_FALSE(g_seen.scheduler_stop_requested);
  EXPECT_TRUE(g_seen.agent_running);
  EXPECT_FALSE(g_seen.agent_stop_requested);
  EXPECT_TRUE(g_seen.writer_running);
  EXPECT_TRUE(squatter.Running()) << "the squatter kept its names for the whole call";
}

INSTANTIATE_TEST_SUITE_P(EmptyAndNullAccessList, NamedObjectSquattingTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OpenAndSetEveryFewMs" : "LockedAgainstEveryone");
                         });
