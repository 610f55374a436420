#pragma once
// Fakes for the stop-path tests: a journal of what happened in which order, bus listeners, the
// link's worker threads, the protection engine's work, a driver that is never a real one (its
// image is a scratch file, its unload call a stand-in), and a capture of the logger's lines.

#include <windows.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/bus/event_subscriptions.h"
#include "core/protection/rt_protection.h"
#include "core/protection/secured_ipc.h"
#include "foundation/logging/debug.h"
#include "foundation/sync/synchronization.h"
#include "system/driver/kernel_driver.h"
#include "system/threads/worker_thread.h"
#include "tests/support/log_capture.h"
#include "tests/support/test_files.h"

namespace protection_test {

inline bool IsSignalled(HANDLE handle) { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }

// What happened, in order, from any thread.
class Journal {
 public:
  static Journal& Instance() {
    static Journal journal;
    return journal;
  }
  void Add(const std::wstring& entry) {
    utils::system::ScopedLock hold(lock_);
    entries_.push_back(entry);
  }
  std::vector<std::wstring> Entries() {
    utils::system::ScopedLock hold(lock_);
    return entries_;
  }
  size_t Count(const std::wstring& entry) {
    utils::system::ScopedLock hold(lock_);
    size_t count = 0;
    for (const std::wstring& item : entries_) count += item == entry ? 1 : 0;
    return count;
  }
  // Position of the first such entry, or -1.
  int IndexOf(const std::wstring& entry) {
    utils::system::ScopedLock hold(lock_);
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i] == entry) return static_cast<int>(i);
    }
    return -1;
  }
  void Clear() {
    utils::system::ScopedLock hold(lock_);
    entries_.clear();
  }

 private:
  utils::system::Synchronization lock_;
  std::vector<std::wstring> entries_;
};

inline Journal& TheJournal() { return Journal::Instance(); }

// Subscribes under its own identity, journals its label on every call and keeps the arguments.
class Listener {
 public:
  Listener(const std::shared_ptr<sdk::core::EventSubscriptions>& bus, const std::wstring& name, const std::wstring& label)
      : label_(label) {
    bus->Subscribe(name, this, &Listener::Handle, this, 5);
  }
  size_t Calls() const { return arguments_.size(); }
  const std::vector<sdk::core::EventValueList>& Arguments() const { return arguments_; }

 private:
  static sdk::core::EventValue Handle(void* context, const sdk::core::EventValueList& arguments) {
    Listener* self = static_cast<Listener*>(context);
    self->arguments_.push_back(arguments);
    TheJournal().Add(self->label_);
    return sdk::core::EventValue();
  }
  std::wstring label_;
  std::vector<sdk::core::EventValueList> arguments_;
};

// A connection that journals its deletion.
class FakeConnection : public sdk::core::SecuredIPCConnection {
 public:
  explicit FakeConnection(const std::wstring& label) : label_(label) {}
  ~FakeConnection() override { TheJournal().Add(label_); }

 private:
  std::wstring label_;
};

// The link's worker threads: they end on the stop event, journal "link threads ended" and set the
// finished event. With a gate they wait for Open() before they finish. They work on their own
// copies of the two event handles, so they never outlive what they wait on.
class LinkThreads {
 public:
  explicit LinkThreads(sdk::core::SecuredIPC& link, bool gated = false) {
    link.MarkRunning();
    stop_ = Duplicate(link.StopEvent());
    finished_ = Duplicate(link.FinishedEvent());
    gate_ = CreateEventW(nullptr, TRUE, gated ? FALSE : TRUE, nullptr);
    thread_ = std::thread([this] {
      WaitForSingleObject(stop_, INFINITE);
      WaitForSingleObject(gate_, INFINITE);
      TheJournal().Add(L"link threads ended");
      SetEvent(finished_);
    });
  }
  ~LinkThreads() {
    SetEvent(stop_);
    Open();
    thread_.join();
    CloseHandle(gate_);
    CloseHandle(finished_);
    CloseHandle(stop_);
  }
  void Open() { SetEvent(gate_); }

 private:
  static HANDLE Duplicate(HANDLE handle) {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    return copy;
  }
  HANDLE stop_ = nullptr;
  HANDLE finished_ = nullptr;
  HANDLE gate_ = nullptr;
  std::thread thread_;
};

// Stand-in for NtUnloadDriver: journals "unload <service name>" and reports that no driver of that
// name is loaded, so the unload answers false and no service key is touched.
inline NTSTATUS NTAPI FakeNtUnloadDriver(PUNICODE_STRING name) {
  std::wstring path(name->Buffer, name->Length / sizeof(wchar_t));
  TheJournal().Add(L"unload " + path.substr(path.find_last_of(L'\\') + 1));
  return static_cast<NTSTATUS>(0xC0000034L);  // STATUS_OBJECT_NAME_NOT_FOUND
}

// A driver whose image is a scratch file of the test and whose unload is the stand-in above.
class FakeDriverFile {
 public:
  FakeDriverFile() : path_(txtest::TempPath(L"txdrv", L".sys")), service_(txtest::UniqueTag(L"txdrv")) {
    HANDLE file = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(file, "MZ", 2, &written, nullptr);
      CloseHandle(file);
    }
  }
  ~FakeDriverFile() { DeleteFileW(path_.c_str()); }

  std::unique_ptr<utils::system::KernelDriver> Make(bool loaded) const {
    std::unique_ptr<utils::system::KernelDriver> driver(new utils::system::KernelDriver(path_, service_, true));
    driver->SetNtUnloadDriverCall(&FakeNtUnloadDriver);
    driver->SetLoaded(loaded);
    return driver;
  }
  const std::wstring& Path() const { return path_; }
  std::wstring UnloadEntry() const { return L"unload " + service_; }

 private:
  std::wstring path_;
  std::wstring service_;
};

// The engine's work: ends once the engine is stopping (journals "engine work ended" and sets the
// finished event); then, when obedient, leaves on its thread's stop event ("engine worker
// ended"), else keeps running until it is killed.
class EngineBody : public utils::system::IRunnable {
 public:
  EngineBody(const sdk::core::RTProtection& engine, bool obedient) : engine_(engine), obedient_(obedient) {}
  void Execute(utils::system::WorkerThread& thread) override {
    while (!engine_.IsStopping()) Sleep(5);
    TheJournal().Add(L"engine work ended");
    SetEvent(engine_.FinishedEvent());
    if (!obedient_) {
      for (;;) Sleep(10);
    }
    while (thread.WaitForStop(10)) {
    }
    TheJournal().Add(L"engine worker ended");
  }

 private:
  const sdk::core::RTProtection& engine_;
  bool obedient_;
};

using txtest::LogCapture;

}  // namespace protection_test
