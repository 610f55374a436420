#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bus/event_subscriptions.h"
#include "core/protection/kernel_driver_holder.h"
#include "core/protection/protection_module.h"
#include "core/protection/rt_protection.h"
#include "core/protection/rtp_service.h"
#include "foundation/time/date_time.h"
#include "protection_test_support.h"
#include "tests/support/test_files.h"

using protection_test::EngineBody;
using protection_test::FakeConnection;
using protection_test::FakeDriverFile;
using protection_test::LinkThreads;
using protection_test::Listener;
using protection_test::LogCapture;
using protection_test::TheJournal;
using sdk::core::EventSubscriptions;
using sdk::core::EventValue;
using sdk::core::EventValueList;
using sdk::core::KernelDriverHolder;
using sdk::core::kRtpStatusChangedEvent;
using sdk::core::ProtectionModule;
using sdk::core::ProtectionModuleList;
using sdk::core::RTProtection;
using sdk::core::RtpService;
using sdk::core::SecuredIPC;
using txtest::PathExists;

namespace {

constexpr DWORD kEngineStopTimeoutMs = 1000;

class ProtectionTest : public ::testing::Test {
 protected:
  void SetUp() override { TheJournal().Clear(); }
};

// An engine with three modules on the bus, whose work runs on its worker thread.
struct RunningEngine {
  RunningEngine(const std::shared_ptr<EventSubscriptions>& bus, bool obedient, DWORD stop_timeout_ms)
      : engine(std::make_shared<RTProtection>(bus, stop_timeout_ms)), body(*engine, obedient) {
    for (int i = 0; i < 3; ++i) {
      std::shared_ptr<ProtectionModule> module = std::make_shared<ProtectionModule>(bus);
      module->SetEnabled(true);
      engine->Modules().Add(module);
    }
    engine->Worker().SetTarget(&body);
    engine->MarkRunning();
    started = engine->Worker().Start(L"TestProtection", false) != 0;
  }
  // A test that failed before stopping the engine must not leave the body running once it is gone.
  ~RunningEngine() {
    if (engine) engine->Worker().Terminate();
  }
  std::shared_ptr<RTProtection> engine;
  EngineBody body;
  bool started = false;
};

TEST_F(ProtectionTest, DisablingThreeModulesAnnouncesEveryChangeTwice) {
  std::shared_ptr<EventSubscriptions> bus = EventSubscriptions::Create();
  ProtectionModuleList list;
  std::vector<std::shared_ptr<ProtectionModule>> modules;
  for (int i = 0; i < 3; ++i) {
    modules.push_back(std::make_shared<ProtectionModule>(bus));
    modules.back()->SetEnabled(true);
    modules.back()->SetConfirmed(true);
    modules.back()->SetChangeDate(utils::DateTime::Now());
    ASSERT_TRUE(list.Add(modules.back()));
  }
  EXPECT_FALSE(list.Add(nullptr));
  Listener listener(bus, kRtpStatusChangedEvent, L"status");

  EXPECT_TRUE(list.SetAll(false));
  EXPECT_EQ(6u, listener.Calls());
  EXPECT_TRUE(listener.Arguments()[0].empty());
  for (const std::shared_ptr<ProtectionModule>& module : modules) {
    EXPECT_FALSE(module->IsEnabled());
    EXPECT_FALSE(module->IsConfirmed());
    EXPECT_TRUE(module->ChangeDate().IsZero());
  }
}

TEST_F(ProtectionTest, AModuleWithoutABusChangesQuietly) {
  ProtectionModule module;
  module.SetEnabled(true);
  EXPECT_TRUE(module.IsEnabled());
  module.NotifyStatusChanged();
}

TEST_F(ProtectionTest, HolderUnloadKeepsTheDriverAndReleaseDeletesIt) {
  FakeDriverFile file;
  KernelDriverHolder holder;
  EXPECT_TRUE(holder.Unload());  // nothing held: nothing to do
  EXPECT_TRUE(holder.Release());
  EXPECT_TRUE(TheJournal().Entries().empty());

  holder.SetDriver(file.Make(true));
  EXPECT_TRUE(holder.Unload());
  EXPECT_EQ(1u, TheJournal().Count(file.UnloadEntry()));
  EXPECT_FALSE(PathExists(file.Path()));
  EXPECT_TRUE(holder.HasDriver());

  FakeDriverFile second;
  holder.SetDriver(second.Make(false));
  EXPECT_TRUE(holder.Release());
  EXPECT_EQ(1u, TheJournal().Count(second.UnloadEntry()));
  EXPECT_FALSE(PathExists(second.Path()));
  EXPECT_FALSE(holder.HasDriver());
}

TEST_F(ProtectionTest, AFileThatIsAlreadyGoneIsNotQueuedForDeletionAtRestart) {
  FakeDriverFile file;
  KernelDriverHolder holder;
  holder.SetDriver(file.Make(true));
  ASSERT_TRUE(holder.Unload());
  ASSERT_FALSE(PathExists(file.Path()));
  utils::system::KernelDriver* driver = holder.Driver();
  ASSERT_NE(nullptr, driver);

  // A file deleted through the driver now would fail and go to the restart list; the holder
  // skips the deletion, and the next unload leaves that list alone.
  EXPECT_TRUE(holder.Release());
  EXPECT_EQ(2u, TheJournal().Count(file.UnloadEntry()));
  wchar_t pending[32768] = {};
  DWORD bytes = sizeof(pending) - sizeof(wchar_t);
  const bool listed =
      RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                   L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ | RRF_NOEXPAND, nullptr, pending, &bytes) ==
      ERROR_SUCCESS;
  if (listed) {
    const std::wstring name = file.Path().substr(file.Path().find_last_of(L'\\') + 1);
    for (const wchar_t* entry = pending; *entry != L'\0'; entry += wcslen(entry) + 1) {
      EXPECT_EQ(nullptr, wcsstr(entry, name.c_str())) << "queued: " << entry;
    }
  }
}

TEST_F(ProtectionTest, StopOfAnEngineThatIsNotRunningDoesNothing) {
  std::shared_ptr<EventSubscriptions> bus = EventSubscriptions::Create();
  FakeDriverFile file;
  RTProtection engine(bus, kEngineStopTimeoutMs);
  std::shared_ptr<ProtectionModule> module = std::make_shared<ProtectionModule>(bus);
  module->SetEnabled(true);
  engine.Modules().Add(module);
  engine.DriverHolder().SetDriver(file.Make(true));
  Listener listener(bus, kRtpStatusChangedEvent, L"status");

  EXPECT_FALSE(engine.Stop());
  EXPECT_EQ(0u, listener.Calls());
  EXPECT_TRUE(module->IsEnabled());
  EXPECT_TRUE(PathExists(file.Path()));
  EXPECT_FALSE(engine.IsStopping());
}

TEST_F(ProtectionTest, StopDisablesTheModulesWaitsForTheWorkAndUnloadsTheDriver) {
  LogCapture log;
  std::shared_ptr<EventSubscriptions> bus = EventSubscriptions::Create();
  FakeDriverFile file;
  RunningEngine running(bus, true, kEngineStopTimeoutMs);
  ASSERT_TRUE(running.started);
  running.engine->DriverHolder().SetDriver(file.Make(true));
  Listener listener(bus, kRtpStatusChangedEvent, L"status");

  EXPECT_TRUE(running.engine->Stop());
  EXPECT_EQ(6u, listener.Calls());
  for (const std::shared_ptr<ProtectionModule>& module : running.engine->Modules().Modules()) {
    EXPECT_FALSE(module->IsEnabled());
  }
  const int work = TheJournal().IndexOf(L"engine work ended");
  const int worker = TheJournal().IndexOf(L"engine worker ended");
  const int unload = TheJournal().IndexOf(file.UnloadEntry());
  // The fake's work may notice the stop before or after the modules report; both precede the unload.
  EXPECT_LT(TheJournal().IndexOf(L"status"), unload);
  EXPECT_LT(work, worker);
  EXPECT_LT(worker, unload);
  EXPECT_FALSE(PathExists(file.Path()));
  EXPECT_FALSE(running.engine->Worker().IsRunning());
  EXPECT_FALSE(running.engine->IsRunning());
  EXPECT_FALSE(running.engine->IsStopping());
  EXPECT_EQ(1u, log.Count("INFO\t[RTProtection::Stop] Waiting for worker thread to finish..."));

  EXPECT_FALSE(running.engine->Stop());
  EXPECT_EQ(6u, listener.Calls());
}

TEST_F(ProtectionTest, StopLeavesADriverAloneWhoseDeviceIsNoLongerOpen) {
  std::shared_ptr<EventSubscriptions> bus = EventSubscriptions::Create();
  FakeDriverFile file;
  RunningEngine running(bus, true, kEngineStopTimeoutMs);
  ASSERT_TRUE(running.started);
  running.engine->DriverHolder().SetDriver(file.Make(false));

  EXPECT_TRUE(running.engine->Stop());
  EXPECT_EQ(0u, TheJournal().Count(file.UnloadEntry()));
  EXPECT_TRUE(PathExists(file.Path()));
  EXPECT_TRUE(running.engine->DriverHolder().HasDriver());
}

TEST_F(ProtectionTest, StopKillsAWorkerThatIgnoresItsStopEvent) {
  std::shared_ptr<EventSubscriptions> bus = EventSubscriptions::Create();
  RunningEngine running(bus, false, 200);
  ASSERT_TRUE(running.started);

  EXPECT_TRUE(running.engine->Stop());
  EXPECT_FALSE(running.engine->Worker().IsRunning());
  EXPECT_EQ(0u, TheJournal().Count(L"engine worker ended"));
}

TEST_F(ProtectionTest, ShutdownLeavesTheBusAndStopsOnlyARunningEngine) {
  std::shared_ptr<EventSubscriptions> bus = EventSubscriptions::Create();
  auto handler = [](void*, const EventValueList&) { return EventValue(true); };
  {
    RTProtection idle(bus, kEngineStopTimeoutMs);
    bus->Subscribe(L"rtp_detection", &idle, handler, &idle, 10);
    idle.Shutdown();
    EXPECT_TRUE(bus->Subscriptions(L"rtp_detection").empty());
    EXPECT_FALSE(idle.IsStopping());
  }
  RunningEngine running(bus, true, kEngineStopTimeoutMs);
  ASSERT_TRUE(running.started);
  bus->Subscribe(L"rtp_detection", running.engine.get(), handler, running.engine.get(), 10);
  running.engine->Shutdown();
  EXPECT_TRUE(bus->Subscriptions(L"rtp_detection").empty());
  EXPECT_FALSE(running.engine->IsRunning());
  EXPECT_EQ(1u, TheJournal().Count(L"engine worker ended"));
}

TEST_F(ProtectionTest, ServiceShutdownClosesTheLinkThenStopsTheEngine) {
  std::shared_ptr<EventSubscriptions> bus = EventSubscriptions::Create();
  std::shared_ptr<SecuredIPC> link = std::make_shared<SecuredIPC>();
  link->AddConnection(std::unique_ptr<FakeConnection>(new FakeConnection(L"connection")));
  LinkThreads threads(*link);
  RunningEngine running(bus, true, kEngineStopTimeoutMs);
  ASSERT_TRUE(running.started);
  std::weak_ptr<SecuredIPC> watched_link = link;
  std::weak_ptr<RTProtection> watched_engine = running.engine;
  RtpService service(link, running.engine);
  link.reset();
  std::shared_ptr<RTProtection> engine = std::move(running.engine);
  engine.reset();

  service.Shutdown();
  EXPECT_EQ((std::vector<std::wstring>{L"connection", L"link threads ended", L"engine work ended",
                                       L"engine worker ended"}),
            TheJournal().Entries());
  EXPECT_FALSE(service.Link());
  EXPECT_FALSE(service.Protection());
  EXPECT_TRUE(watched_link.expired());
  EXPECT_TRUE(watched_engine.expired());
}

TEST_F(ProtectionTest, ServiceShutdownWithNothingHeldDoesNothing) {
  RtpService service(nullptr, nullptr);
  service.Shutdown();
  EXPECT_TRUE(TheJournal().Entries().empty());
}

}  // namespace
