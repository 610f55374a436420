#pragma once
// Fixtures of the scheduler tests: fixed dates, a scratch installation folder on C:, a stand-in
// for the core that hands out a configuration store, a stand-in for the host that answers task
// events, and a product configuration held in memory. Set-up and clean-up use plain system calls.

#include <windows.h>

#include <atomic>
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

inline std::wstring UniqueTag(const wchar_t* tag) {
  static std::atomic<unsigned long> serial{0};
  return std::wstring(tag) + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount()) +
         L"_" + std::to_wstring(++serial);
}

inline void RemoveTree(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  SetFileAttributesW(path.c_str(), (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FILE_ATTRIBUTE_DIRECTORY
                                                                            : FILE_ATTRIBUTE_NORMAL);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(path.c_str());
    return;
  }
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
    } while (FindNextFileW(search, &data));
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

inline bool PathExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The whole file, or "<missing>".
inline std::string ReadBytes(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string content;
  char buffer[65536];
  DWORD read = 0;
  while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) content.append(buffer, read);
  CloseHandle(file);
  return content;
}

inline bool WriteBytes(const std::wstring& path, const std::string& content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = content.empty() || WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == content.size();
}

// A scratch installation directory in the temporary folder (on C:), removed with its contents.
class ScratchFolder {
 public:
  ScratchFolder() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring base = temp;
    if (!base.empty() && base.back() == L'\\') base.pop_back();
    root_ = base + L"\\tx_" + UniqueTag(L"sched");
    CreateDirectoryW(root_.c_str(), nullptr);
  }
  ~ScratchFolder() { RemoveTree(root_); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::wstring& Root() const { return root_; }
  std::wstring Path(const std::wstring& name) const { return root_ + L"\\" + name; }
  std::wstring TaskFile() const { return Path(L"scheduler"); }

 private:
  std::wstring root_;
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
      : config_(std::make_shared<sdk::core::TXConfig>(L"SchedulerTestProgram", UniqueTag(L"SchedulerTestCo"),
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
