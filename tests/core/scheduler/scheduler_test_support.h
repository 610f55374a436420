#pragma once
// Fixtures of the scheduler tests: fixed dates, a scratch installation folder on C:, a stand-in
// for the core that hands out a configuration store, a stand-in for the host that answers task
// events, and a product configuration held in memory. Set-up and clean-up use plain system calls.

#include <windows.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/bus/event_subscriptions.h"
#include "core/bus/event_value.h"
#include "core/config/sdk_config.h"
#include "core/config/tx_config.h"
#include "core/online/version_manager.h"
#include "foundation/sync/synchronization.h"
#include "foundation/time/date_time.h"
#include "tests/support/test_files.h"

namespace scheduler_test {

using sdk::core::EventSubscriptions;
using sdk::core::EventValue;
using sdk::core::EventValueList;
using utils::DateTime;
using utils::Duration;

inline DateTime Utc(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0) {
  SYSTEMTIME time = {};
  time.wYear = year;
  time.wMonth = month;
  time.wDay = day;
  time.wHour = hour;
  time.wMinute = minute;
  time.wSecond = second;
  return DateTime::FromUtcSystemTime(time);
}

inline DateTime Plus(const DateTime& date, int64_t ticks) { return date.Add(Duration(ticks)); }

// A scratch installation directory in the temporary folder (on C:), removed with its contents.
class ScratchFolder : public txtest::ScratchFolder {
 public:
  ScratchFolder() : txtest::ScratchFolder(L"sched") {}
  std::wstring TaskFile() const { return Path(L"scheduler"); }
};

// Stands in for the core: answers "get_config_callback" with a callable that yields its store.
class FakeCore {
 public:
  FakeCore(const std::shared_ptr<EventSubscriptions>& bus, std::shared_ptr<sdk::core::SDKConfig> config,
           std::shared_ptr<sdk::core::VersionManager> versions = nullptr)
      : bus_(bus), config_(std::move(config)), versions_(std::move(versions)) {
    bus->Subscribe(L"get_config_callback", this, &FakeCore::OnGetConfig, this, 10);
    bus->Subscribe(L"get_version_callback", this, &FakeCore::OnGetVersion, this, 10);
  }
  ~FakeCore() { bus_->UnsubscribeAll(this); }
  FakeCore(const FakeCore&) = delete;
  FakeCore& operator=(const FakeCore&) = delete;

  void SetConfig(std::shared_ptr<sdk::core::SDKConfig> config) { config_ = std::move(config); }
  void SetVersions(std::shared_ptr<sdk::core::VersionManager> versions) { versions_ = std::move(versions); }

 private:
  static void GetConfigReference(std::shared_ptr<sdk::core::SDKConfig>* reference, void* context) {
    *reference = static_cast<FakeCore*>(context)->config_;
  }
  static void GetVersionReference(std::shared_ptr<sdk::core::VersionManager>* reference, void* context) {
    *reference = static_cast<FakeCore*>(context)->versions_;
  }
  static EventValue OnGetConfig(void* context, const EventValueList&) {
    return EventValue::MakeCallable(&FakeCore::GetConfigReference, context);
  }
  static EventValue OnGetVersion(void* context, const EventValueList&) {
    return EventValue::MakeCallable(&FakeCore::GetVersionReference, context);
  }

  std::shared_ptr<EventSubscriptions> bus_;
  std::shared_ptr<sdk::core::SDKConfig> config_;
  std::shared_ptr<sdk::core::VersionManager> versions_;
};

// A product configuration in memory: no file is read or written and no registry key exists.
class MemoryConfig {
 public:
  explicit MemoryConfig(const ScratchFolder& folder)
      : config_(std::make_shared<sdk::core::TXConfig>(L"SchedulerTestProgram", txtest::UniqueTag(L"SchedulerTestCo"),
                                                      folder.Path(L"config.ini"), L"", sdk::core::ConfigurationKey(),
                                                      true, nullptr, true)) {}

  std::shared_ptr<sdk::core::TXConfig> Get() const { return config_; }
  void SetScanSchedule(int64_t unit, int64_t count, const DateTime& start) {
    config_->SetNumber(L"/config/settings/scheduled_scan_interval", unit, false, true);
    config_->SetNumber(L"/config/settings/scheduled_scan_interval_count", count, false, true);
    config_->SetNumber(L"/config/settings/scheduled_scan_interval_time", static_cast<int64_t>(start.Value()), false,
                       true);
  }
  void SetLastScan(const DateTime& date) {
    config_->SetNumber(L"/config/settings/last_scan_date", static_cast<int64_t>(date.Value()), false, true);
  }

 private:
  std::shared_ptr<sdk::core::TXConfig> config_;
};

// Stands in for the host: answers the events it is told to, records every call in order.
class HostStub {
 public:
  struct Call {
    std::wstring event;
    EventValueList arguments;
  };

  explicit HostStub(const std::shared_ptr<EventSubscriptions>& bus) : bus_(bus) {}
  ~HostStub() { bus_->UnsubscribeAll(this); }
  HostStub(const HostStub&) = delete;
  HostStub& operator=(const HostStub&) = delete;

  // Answers the event with the value (an empty value passes it on); the hook runs first.
  void Answer(const std::wstring& event, const EventValue& answer, std::function<void()> hook = nullptr) {
    Context* context;
    {
      utils::system::ScopedLock hold(lock_);
      entries_[event] = Entry{answer, std::move(hook)};
      contexts_.push_back(Context{this, event});
      context = &contexts_.back();
    }
    bus_->Subscribe(event, this, &HostStub::Handler, context, 10);
  }
  void SetAnswer(const std::wstring& event, const EventValue& answer) {
    utils::system::ScopedLock hold(lock_);
    entries_[event].answer = answer;
  }

  std::vector<Call> Calls() {
    utils::system::ScopedLock hold(lock_);
    return calls_;
  }
  int Count(const std::wstring& event) {
    utils::system::ScopedLock hold(lock_);
    int count = 0;
    for (const Call& call : calls_) count += call.event == event ? 1 : 0;
    return count;
  }

 private:
  struct Entry {
    EventValue answer;
    std::function<void()> hook;
  };
  struct Context {
    HostStub* host;
    std::wstring event;
  };

  static EventValue Handler(void* context, const EventValueList& arguments) {
    Context* target = static_cast<Context*>(context);
    HostStub* host = target->host;
    Entry entry;
    {
      utils::system::ScopedLock hold(host->lock_);
      host->calls_.push_back(Call{target->event, arguments});
      entry = host->entries_[target->event];
    }
    if (entry.hook) entry.hook();
    return entry.answer;
  }

  std::shared_ptr<EventSubscriptions> bus_;
  utils::system::Synchronization lock_;
  std::map<std::wstring, Entry> entries_;
  std::vector<Call> calls_;
  std::list<Context> contexts_;
};

}  // namespace scheduler_test
