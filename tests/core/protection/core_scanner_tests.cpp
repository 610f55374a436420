#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bus/event_subscriptions.h"
#include "core/protection/core_scanner.h"
#include "core/protection/protection_shutdown.h"
#include "core/protection/scan_state.h"
#include "system/threads/worker.h"
#include "protection_test_support.h"
#include "tests/support/test_files.h"

using protection_test::EngineBody;
using protection_test::FakeDriverFile;
using protection_test::LinkThreads;
using protection_test::Listener;
using protection_test::LogCapture;
using protection_test::TheJournal;
using sdk::core::CoreScanner;
using sdk::core::EngineModule;
using sdk::core::EventSubscriptions;
using sdk::core::EventValue;
using sdk::core::EventValueList;
using sdk::core::KernelDriverHolder;
using sdk::core::kRtpClientInitializedEvent;
using sdk::core::RTProtection;
using sdk::core::RtpClient;
using sdk::core::RtpService;
using sdk::core::ScanState;
using sdk::core::SecuredIPC;
using txtest::PathExists;

namespace {

class ScannerTest : public ::testing::Test {
 protected:
  void SetUp() override { TheJournal().Clear(); }
};

class FakeModule : public EngineModule {
 public:
  explicit FakeModule(size_t slot) : label_(L"release " + std::to_wstring(slot)) {}
  void Release() override { TheJournal().Add(label_); }

 private:
  std::wstring label_;
};

// The scan engine's worker: leaves on its stop event, or, when stubborn, only when killed.
class ScanBody : public utils::system::IRunnable {
 public:
  explicit ScanBody(bool obedient) : obedient_(obedient) {}
  void Execute(utils::system::WorkerThread& thread) override {
    if (!obedient_) {
      for (;;) Sleep(10);
    }
    while (thread.WaitForStop(10)) {
    }
    TheJournal().Add(L"scan worker ended");
  }

 private:
  bool obedient_;
};

class EngineWorker : public utils::system::IWorker {
 public:
  EngineWorker() : IWorker(L"EngineWorker", 1, 1000) {}
  ~EngineWorker() override { Shutdown(); }
  void run() override {
    while (Thread().WaitForStop(10)) {
    }
    TheJournal().Add(L"scanner's own worker ended");
  }
};

// Something the scan state holds: journals when its last reference goes.
struct Item {
  explicit Item(const std::wstring& label) : label(label) {}
  ~Item() { TheJournal().Add(label); }
  std::wstring label;
};

std::shared_ptr<void> NewItem(const std::wstring& label) { return std::make_shared<Item>(label); }

// A scan engine with every part in use: worker running, modules in slots 0, 3 and 7, a running
// worker of its own, something queued and a driver.
struct BusyScanner {
  BusyScanner(const std::shared_ptr<EventSubscriptions>& bus, const FakeDriverFile& file, bool obedient)
      : scanner(std::make_shared<CoreScanner>(bus)), body(obedient) {
    for (size_t slot : {0u, 3u, 7u}) scanner->SetModule(slot, std::unique_ptr<FakeModule>(new FakeModule(slot)));
    scanner->EngineWorkers().Register(L"EngineWorker", std::make_shared<EngineWorker>());
    scanner->EngineWorkers().StartAll();
    scanner->State().first_queue.push_back(NewItem(L"queued item"));
    std::shared_ptr<KernelDriverHolder> holder = std::make_shared<KernelDriverHolder>();
    holder->SetDriver(file.Make(true));
    scanner->SetDriverHolder(holder);
    watched_holder = holder;
    scanner->Worker().SetTarget(&body);
    started = scanner->Worker().Start(L"TestScanner", false) != 0;
  }
  ~BusyScanner() {
    if (scanner) scanner->Worker().Terminate();
  }
  std::shared_ptr<CoreScanner> scanner;
  ScanBody body;
  std::weak_ptr<KernelDriverHolder> watched_holder;
  bool started = false;
};

TEST_F(ScannerTest, ResetEmptiesTheStateAndReleasesEveryReference) {
  ScanState state;
  std::vector<std::weak_ptr<void>> watched;
  for (int i = 0; i < 3; ++i) {
    state.first_queue.push_back(NewItem(L"first " + std::to_wstring(i)));
    state.second_queue.push_back(NewItem(L"second " + std::to_wstring(i)));
    watched.push_back(state.first_queue.back());
    watched.push_back(state.second_queue.back());
  }
  state.records.push_back(NewItem(L"record"));
  state.texts.push_back(L"C:\\scan\\file.exe");
  for (auto& flag : state.flags) flag = true;
  state.last_flag = true;
  state.counter = 17;
  state.text = L"scanning";
  for (auto& total : state.totals) total = 1234567890123LL;
  state.marker.fields.fill(42);
  state.marker.texts[0] = L"marker";
  state.marker.texts[1] = L"marker";

  state.Reset();

  for (const std::weak_ptr<void>& reference : watched) EXPECT_TRUE(reference.expired());
  EXPECT_EQ((std::vector<std::wstring>{L"first 0", L"first 1", L"first 2", L"second 0", L"second 1", L"second 2",
                                       L"record"}),
            TheJournal().Entries());
  EXPECT_TRUE(state.first_queue.empty());
  EXPECT_TRUE(state.second_queue.empty());
  EXPECT_TRUE(state.texts.empty());
  EXPECT_TRUE(state.records.empty());
  for (const auto& flag : state.flags) EXPECT_FALSE(flag);
  EXPECT_FALSE(state.last_flag);
  EXPECT_EQ(0, state.counter);
  EXPECT_TRUE(state.text.empty());
  for (const auto& total : state.totals) EXPECT_EQ(0, total);
  for (int32_t field : state.marker.fields) EXPECT_EQ(-1, field);
  EXPECT_TRUE(state.marker.texts[0].empty());
  EXPECT_TRUE(state.marker.texts[1].empty());
}

TEST_F(ScannerTest, StopTakesTheEngineDownInOrder) {
  LogCapture log;
  std::shared_ptr<EventSubscriptions> bus = EventSubscriptions::Create();
  FakeDriverFile file;
  BusyScanner busy(bus, file, true);
  ASSERT_TRUE(busy.started);
  auto handler = [](void*, const EventValueList&) { return EventValue(true); };
  bus->Subscribe(L"scanner_start_requested", busy.scanner.get(), handler, busy.scanner.get(), 10);

  busy.scanner->Stop();

  EXPECT_EQ((std::vector<std::wstring>{L"scan worker ended", L"release 0", L"release 3", L"release 7",
                                       L"scanner's own worker ended", L"queued item", file.UnloadEntry()}),
            TheJournal().Entries());
  EXPECT_TRUE(bus->Subscriptions(L"scanner_start_requested").empty());
  EXPECT_EQ(1u, log.Count("DEBUG\t[CoreScanner::UnregisterSignals] Removing callbacks..."));
  EXPECT_FALSE(busy.scanner->Worker().IsRunning());
  EXPECT_FALSE(PathExists(file.Path()));
  EXPECT_FALSE(busy.scanner->DriverHolder());
  EXPECT_TRUE(busy.watched_holder.expired());
}

TEST_F(ScannerTest, StopKillsAWorkerThatIgnoresItsStopEvent) {
  FakeDriverFile file;
  BusyScanner busy(nullptr, file, false);
  ASSERT_TRUE(busy.started);

  busy.scanner->Stop();  // waits the 3000 ms first
  EXPECT_FALSE(busy.scanner->Worker().IsRunning());
  EXPECT_EQ(0u, TheJournal().Count(L"scan worker ended"));
  EXPECT_EQ(1u, TheJournal().Count(L"release 7"));
}

TEST_F(ScannerTest, StopOfAnIdleEngineWithNothingHeld) {
  CoreScanner scanner(nullptr);
  EXPECT_FALSE(scanner.SetModule(CoreScanner::kEngineModuleCount, std::unique_ptr<FakeModule>(new FakeModule(8))));
  scanner.Stop();
  EXPECT_TRUE(TheJournal().Entries().empty());
}

TEST_F(ScannerTest, CleanUpStopsClientThenServiceThenScanner) {
  std::shared_ptr<EventSubscriptions> bus = EventSubscriptions::Create();
  Listener announced(bus, kRtpClientInitializedEvent, L"client announced");
  std::shared_ptr<SecuredIPC> client_link = std::make_shared<SecuredIPC>();
  LinkThreads client_threads(*client_link);
  std::shared_ptr<RtpClient> client = std::make_shared<RtpClient>(bus, client_link);
  client_link.reset();

  std::shared_ptr<RTProtection> engine = std::make_shared<RTProtection>(bus, 1000);
  EngineBody engine_body(*engine, true);
  engine->Worker().SetTarget(&engine_body);
  engine->MarkRunning();
  ASSERT_NE(0u, engine->Worker().Start(L"TestProtection", false));
  std::shared_ptr<RtpService> service = std::make_shared<RtpService>(nullptr, engine);
  engine.reset();

  FakeDriverFile file;
  BusyScanner busy(bus, file, true);
  ASSERT_TRUE(busy.started);
  std::shared_ptr<CoreScanner> scanner = busy.scanner;
  std::weak_ptr<CoreScanner> watched_scanner = scanner;
  busy.scanner.reset();

  sdk::core::StopProtectionComponents(client, service, scanner);

  const int client_stopped = TheJournal().IndexOf(L"client announced");
  const int service_stopped = TheJournal().IndexOf(L"engine worker ended");
  const int scanner_stopped = TheJournal().IndexOf(L"scan worker ended");
  EXPECT_LT(TheJournal().IndexOf(L"link threads ended"), client_stopped);
  EXPECT_LT(client_stopped, TheJournal().IndexOf(L"engine work ended"));
  EXPECT_LT(client_stopped, service_stopped);
  EXPECT_LT(service_stopped, scanner_stopped);
  EXPECT_FALSE(client);
  EXPECT_FALSE(service);
  EXPECT_FALSE(scanner);
  EXPECT_TRUE(watched_scanner.expired());
}

TEST_F(ScannerTest, CleanUpWithNothingHeldCallsNoStopPath) {
  std::shared_ptr<RtpClient> client;
  std::shared_ptr<RtpService> service;
  std::shared_ptr<CoreScanner> scanner;
  sdk::core::StopProtectionComponents(client, service, scanner);
  EXPECT_TRUE(TheJournal().Entries().empty());
}

}  // namespace
