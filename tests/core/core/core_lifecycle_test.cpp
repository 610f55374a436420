// The core factory, start-up and teardown on a scratch installation directory.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "core/bus/tx_core.h"
#include "core/config/sdk_config.h"
#include "core/config/tx_config.h"
#include "core/exports/module.h"
#include "core/scheduler/service_reference.h"
#include "tests/core/core/core_test_support.h"
#include "foundation/logging/debug.h"
#include "foundation/sync/event.h"
#include "system/threads/worker.h"

using sdk::core::CoreTestHooks;
using sdk::core::CreateCore;
using sdk::core::EventValue;
using sdk::core::HostCallbacks;
using sdk::core::SDKConfig;
using sdk::core::TXCore;
using utils::system::IWorker;

namespace {

// Hooks are plain functions; they report through these.
std::wstring g_init_thread_name;
volatile LONG g_slow_init_finished = 0;

bool RecordInitThread(TXCore*) {
  g_init_thread_name = core_test::ThreadName(GetCurrentThread());
  return true;
}

bool SlowSilentInit(TXCore*) {
  Sleep(1500);
  InterlockedExchange(&g_slow_init_finished, 1);
  return false;
}

class HooksScope {
 public:
  explicit HooksScope(const CoreTestHooks& hooks) : hooks_(hooks) { sdk::core::SetCoreHooksForTesting(&hooks_); }
  ~HooksScope() { sdk::core::SetCoreHooksForTesting(nullptr); }

 private:
  CoreTestHooks hooks_;
};

std::shared_ptr<IWorker> RequestWorker(const std::shared_ptr<sdk::core::EventSubscriptions>& bus,
                                       const std::wstring& name) {
  std::shared_ptr<IWorker> worker;
  EventValue answer = bus->Fire(L"get_worker_callback");
  void* function = nullptr;
  void* context = nullptr;
  if (!answer.GetCallable(&function, &context) || function == nullptr) return worker;
  reinterpret_cast<sdk::core::CoreWorkerReferenceFunction>(function)(&worker, context, name);
  return worker;
}

// A configuration file in the installation directory with the web agent switched on (without
// server address, so the agent runs idle). No registry copy is written.
bool SeedConfigWithWebAgent(const std::wstring& file) {
  sdk::core::TXConfig seed(L"TarvexDLL", L"Calvion Software", file, std::wstring(), sdk::core::ConfigurationKey(),
                           false, nullptr, true);
  return seed.SetBool(L"/config/network/web_agent_enable", true, false, true) && seed.Write(true);
}

}  // namespace

TEST(CoreFactoryTest, ComesUpOnTheInstallationDirectoryAndTearsDownCompletely) {
  core_test::ScratchDirectory directory(L"tx-core-up");
  ASSERT_TRUE(directory.Created());
  ASSERT_TRUE(SeedConfigWithWebAgent(directory.Join(L"config.ini")));
  core_test::OfflineServices offline;
  core_test::ScratchRunKey run_key;
  CoreTestHooks hooks;
  hooks.before_announce = &RecordInitThread;
  HooksScope scope(hooks);

  std::unique_ptr<TXCore> core(CreateCore(directory.Path(), {L"exe", L"dll"}, true));
  ASSERT_TRUE(core);

  // The factory's description.
  const sdk::core::ProgramConfig& program = core->GetProgramConfig();
  EXPECT_EQ(program.program_name.Get(), L"TarvexDLL");
  EXPECT_EQ(program.program_version.Get(), L"4.0.0.0");
  EXPECT_EQ(program.company.Get(), L"Calvion Software");
  EXPECT_EQ(program.internal_name.Get(), L"tarvexdll");
  EXPECT_EQ(program.installation.directory.Get(), directory.Path());
  EXPECT_EQ(program.allowed_types.Get(), (utils::StringList{L"exe", L"dll"}));
  EXPECT_FALSE(program.module.IsUnset());
  EXPECT_EQ(program.module.Get(), sdk::core::LibraryModule());
  EXPECT_TRUE(program.installation.keep_installation_folder.Get());
  EXPECT_TRUE(program.installation.no_startup_registration.Get());
  EXPECT_FALSE(program.updater_disabled.Get());
  // The factory's event is gone with the factory: the core keeps no address of it.
  EXPECT_EQ(core->GetHostCallbacks().FindEvent(HostCallbacks::kCoreInitializedEvent), nullptr);

  // The read-only configuration on "config.ini", answered on the core's bus.
  std::shared_ptr<SDKConfig> config = core->GetConfig();
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->IsReadOnly());
  EXPECT_EQ(config->GetFilePath(), directory.Join(L"config.ini"));
  std::shared_ptr<sdk::core::EventSubscriptions> bus = core->GetBus();
  ASSERT_TRUE(bus);
  EXPECT_EQ(sdk::scheduler::RequestService<SDKConfig>(bus, L"get_config_callback"), config);
  EXPECT_EQ(TXCore::GetProgramName(config), L"TarvexDLL");

  // Folders of the logger and the report list; no start-up entry (the switch is set).
  EXPECT_TRUE(core_test::PathExists(directory.Join(L"Debug")));
  EXPECT_TRUE(core_test::PathExists(directory.Join(L"reports")));
  EXPECT_EQ(run_key.ValueCount(), 0u);
  EXPECT_TRUE(utils::debug::Debug::Instance().IsWriterRunning());

  // Both workers run under decorated names; the initialisation worker's name is undecorated.
  std::shared_ptr<IWorker> scheduler = RequestWorker(bus, L"Scheduler");
  std::shared_ptr<IWorker> agent = RequestWorker(bus, L"Agent");
  ASSERT_TRUE(scheduler);
  ASSERT_TRUE(agent);
  EXPECT_TRUE(scheduler->Thread().IsRunning());
  EXPECT_TRUE(agent->Thread().IsRunning());
  EXPECT_EQ(scheduler->UseCount(), 2);  // each request counts twice
  EXPECT_FALSE(RequestWorker(bus, L"Nobody"));
  const std::wstring unknown = L"<unknown>";
  if (g_init_thread_name != unknown) {
    EXPECT_EQ(g_init_thread_name, L"TXCoreInitializationWorker");
    EXPECT_EQ(core_test::ThreadName(scheduler->Thread().Handle()),
              L"Scheduler_" + std::to_wstring(scheduler->Thread().ThreadId()));
    EXPECT_EQ(core_test::ThreadName(agent->Thread().Handle()), L"Agent_" + std::to_wstring(agent->Thread().ThreadId()));
  }

  core.reset();

  // Teardown stopped the workers (in use or not), removed the core's handlers from the bus and
  // stopped the logger's writer thread.
  EXPECT_FALSE(scheduler->Thread().IsRunning());
  EXPECT_FALSE(agent->Thread().IsRunning());
  EXPECT_TRUE(bus->Fire(L"get_config_callback").IsEmpty());
  EXPECT_TRUE(bus->Fire(L"scanner_exclusions_changed").IsEmpty());
  EXPECT_FALSE(utils::debug::Debug::Instance().IsWriterRunning());
  EXPECT_EQ(run_key.ValueCount(), 0u);
}

// The web agent is started only when the configuration switches it on (its default is off).
TEST(CoreFactoryTest, WebAgentIsNotStartedWhileItsSettingIsOff) {
  core_test::ScratchDirectory directory(L"tx-core-noagent");
  ASSERT_TRUE(directory.Created());
  core_test::OfflineServices offline;
  core_test::ScratchRunKey run_key;
  std::unique_ptr<TXCore> core(CreateCore(directory.Path(), {}, true));
  ASSERT_TRUE(core);
  std::shared_ptr<sdk::core::EventSubscriptions> bus = core->GetBus();
  ASSERT_TRUE(bus);
  EXPECT_FALSE(core->GetConfig()->GetBool(L"/config/network/web_agent_enable"));
  EXPECT_TRUE(RequestWorker(bus, L"Scheduler"));
  EXPECT_FALSE(RequestWorker(bus, L"Agent"));
}

TEST(CoreFactoryTest, CoreThatDoesNotAnnounceItselfIsDeletedAfterItsInitialisation) {
  core_test::ScratchDirectory directory(L"tx-core-silent");
  ASSERT_TRUE(directory.Created());
  core_test::OfflineServices offline;
  core_test::ScratchRunKey run_key;
  CoreTestHooks hooks;
  hooks.start_timeout_ms = 200;
  hooks.before_announce = &SlowSilentInit;
  HooksScope scope(hooks);
  InterlockedExchange(&g_slow_init_finished, 0);

  TXCore* core = CreateCore(directory.Path(), {}, true);

  EXPECT_EQ(core, nullptr);
  // The factory gave up after 200 ms but returned only once the initialisation had ended.
  EXPECT_EQ(InterlockedCompareExchange(&g_slow_init_finished, 0, 0), 1);
  EXPECT_FALSE(utils::debug::Debug::Instance().IsWriterRunning());
  delete core;
}

namespace {

HANDLE g_init_release = nullptr;
TXCore* volatile g_stuck_core = nullptr;
volatile LONG g_stuck_init_left = 0;

// An initialisation that neither announces itself nor looks at its stop event until released.
bool StuckSilentInit(TXCore* core) {
  g_stuck_core = core;
  WaitForSingleObject(g_init_release, 60000);
  InterlockedExchange(&g_stuck_init_left, 1);
  return false;
}

}  // namespace

// The factory's give-up has a bound even when the initialisation does not end: the core is left
// to its initialisation (its owner may delete it once that has ended) and the factory returns.
TEST(CoreFactoryTest, InitialisationThatDoesNotEndKeepsTheFactoryWaitingNoLongerThanItsBound) {
  core_test::ScratchDirectory directory(L"tx-core-stuck");
  ASSERT_TRUE(directory.Created());
  core_test::OfflineServices offline;
  core_test::ScratchRunKey run_key;
  CoreTestHooks hooks;
  hooks.start_timeout_ms = 200;
  hooks.init_end_timeout_ms = 300;
  hooks.before_announce = &StuckSilentInit;
  HooksScope scope(hooks);
  g_init_release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(g_init_release, nullptr);
  g_stuck_core = nullptr;
  InterlockedExchange(&g_stuck_init_left, 0);
  // A factory without a bound returns only once this has let the initialisation go.
  std::thread releaser([] {
    WaitForSingleObject(g_init_release, 8000);
    SetEvent(g_init_release);
  });

  const ULONGLONG start = GetTickCount64();
  TXCore* core = CreateCore(directory.Path(), {}, true);
  const ULONGLONG waited = GetTickCount64() - start;
  const bool left_before_return = InterlockedCompareExchange(&g_stuck_init_left, 0, 0) != 0;
  SetEvent(g_init_release);
  releaser.join();

  EXPECT_EQ(core, nullptr);
  EXPECT_FALSE(left_before_return);
  EXPECT_LT(waited, 5000u);
  // Once its initialisation has ended the core tears down as any other.
  ASSERT_NE(g_stuck_core, nullptr);
  // A factory that waited the initialisation out has deleted the core itself.
  if (!left_before_return) delete g_stuck_core;
  EXPECT_EQ(InterlockedCompareExchange(&g_stuck_init_left, 0, 0), 1);
  EXPECT_FALSE(utils::debug::Debug::Instance().IsWriterRunning());
  CloseHandle(g_init_release);
  g_init_release = nullptr;
}

TEST(CoreFactoryTest, HostCallbackSetsTheNamedEventOnly) {
  EXPECT_FALSE(sdk::core::OnCoreInitializedHost(nullptr));

  HostCallbacks callbacks;
  EXPECT_FALSE(sdk::core::OnCoreInitializedHost(&callbacks));

  utils::system::Event other;
  callbacks.events[L"SomethingElse"] = &other;
  EXPECT_FALSE(sdk::core::OnCoreInitializedHost(&callbacks));
  EXPECT_FALSE(other.IsSet());

  utils::system::Event initialized;
  callbacks.events[HostCallbacks::kCoreInitializedEvent] = &initialized;
  EXPECT_TRUE(sdk::core::OnCoreInitializedHost(&callbacks));
  EXPECT_TRUE(initialized.IsSet());
  EXPECT_FALSE(other.IsSet());
}
