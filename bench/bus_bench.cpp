// The named-event bus: one Fire through ten handlers that all pass, against the plain bus doing
// the same work (a slim reader lock, the name looked up in a std::map, the handler list taken
// by shared_ptr and the lock let go, then the ten handlers called until one answers), on one
// thread and on sixteen at once.
#include <windows.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/harness.h"
#include "core/bus/event_subscriptions.h"

using sdk::core::EventSubscriptions;
using sdk::core::EventValue;
using sdk::core::EventValueList;

namespace {

constexpr int kHandlers = 10;
constexpr int kFiresPerThread = 50000;

// A handler that passes the event on; the context read keeps the call from being folded away.
// It only reads, so threads calling it share nothing they write.
EventValue PassingHandler(void* context, const EventValueList&) {
  (void)static_cast<volatile const int*>(context)[0];
  return EventValue();
}

// Threads that wait for a job, run it together, and report back: thread start-up stays out of
// the timed runs.
class Crew {
 public:
  explicit Crew(int size) {
    for (int i = 0; i < size; ++i) threads_.emplace_back([this, i] { Loop(i); });
  }
  ~Crew() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  void Run(const std::function<void(int)>& job) {
    std::unique_lock<std::mutex> hold(mutex_);
    job_ = &job;
    remaining_ = static_cast<int>(threads_.size());
    ++generation_;
    wake_.notify_all();
    done_.wait(hold, [this] { return remaining_ == 0; });
    job_ = nullptr;
  }

 private:
  void Loop(int index) {
    unsigned seen = 0;
    for (;;) {
      const std::function<void(int)>* job;
      {
        std::unique_lock<std::mutex> hold(mutex_);
        wake_.wait(hold, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
        job = job_;
      }
      (*job)(index);
      std::lock_guard<std::mutex> hold(mutex_);
      if (--remaining_ == 0) done_.notify_one();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(int)>* job_ = nullptr;
  int remaining_ = 0;
  unsigned generation_ = 0;
  bool quit_ = false;
};

// The bus as any program would write it with the standard library and the system's reader lock.
class PlainBus {
 public:
  struct Handler {
    void* context;
    sdk::core::EventHandler call;
  };
  using List = std::vector<Handler>;

  void Set(const std::wstring& name, List handlers) {
    AcquireSRWLockExclusive(&lock_);
    names_[name] = std::make_shared<const List>(std::move(handlers));
    ReleaseSRWLockExclusive(&lock_);
  }

  EventValue Fire(const std::wstring& name, const EventValueList& arguments) {
    std::shared_ptr<const List> handlers;
    AcquireSRWLockShared(&lock_);
    auto found = names_.find(name);
    if (found != names_.end()) handlers = found->second;
    ReleaseSRWLockShared(&lock_);
    if (!handlers) return EventValue();
    for (const Handler& handler : *handlers) {
      if (handler.call == nullptr) continue;
      EventValue answer = handler.call(handler.context, arguments);
      if (!answer.IsEmpty()) return answer;
    }
    return EventValue();
  }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  std::map<std::wstring, std::shared_ptr<const List>> names_;
};

}  // namespace

TX_BENCH_GROUP(bus) {
  auto bus = EventSubscriptions::Create();
  const std::wstring name = L"read_config_bool";
  static int contexts[kHandlers];
  for (int h = 0; h < kHandlers; ++h) bus->Subscribe(name, int64_t{h + 1}, &PassingHandler, &contexts[h], h % 3);
  // The same handlers in the order Fire calls them (descending priority, ties in subscription order).
  PlainBus plain;
  PlainBus::List ordered;
  for (int priority = 2; priority >= 0; --priority) {
    for (int h = 0; h < kHandlers; ++h) {
      if (h % 3 == priority) ordered.push_back({&contexts[h], &PassingHandler});
    }
  }
  plain.Set(name, ordered);
  const EventValueList arguments{EventValue(L"section"), EventValue(L"key")};

  auto fires = [&](int) {
    for (int i = 0; i < kFiresPerThread; ++i) bus->Fire(name, arguments);
  };
  auto calls = [&](int) {
    for (int i = 0; i < kFiresPerThread; ++i) plain.Fire(name, arguments);
  };

  bench::Compare("bus: Fire, 10 handlers, 1 thread", {"EventSubscriptions::Fire", [&] { fires(0); }},
                 {"std::map + SRW lock + shared_ptr", [&] { calls(0); }}, kFiresPerThread, "fire");

  Crew crew(16);
  bench::Compare("bus: Fire, 10 handlers, 16 threads", {"EventSubscriptions::Fire", [&] { crew.Run(fires); }},
                 {"std::map + SRW lock + shared_ptr", [&] { crew.Run(calls); }}, 16.0 * kFiresPerThread, "fire");
}
