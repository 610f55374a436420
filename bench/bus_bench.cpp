// The named-event bus: one Fire through ten handlers that all pass, against a loop calling the
// same ten handlers through std::function, on one thread and on sixteen at once.
#include <condition_variable>
#include <functional>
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

}  // namespace

TX_BENCH_GROUP(bus) {
  auto bus = EventSubscriptions::Create();
  const std::wstring name = L"read_config_bool";
  static int contexts[kHandlers];
  for (int h = 0; h < kHandlers; ++h) bus->Subscribe(name, int64_t{h + 1}, &PassingHandler, &contexts[h], h % 3);
  std::vector<std::vector<std::function<EventValue(void*, const EventValueList&)>>> direct(16);
  for (auto& list : direct) list.assign(kHandlers, &PassingHandler);
  const EventValueList arguments{EventValue(L"section"), EventValue(L"key")};

  auto fires = [&](int) {
    for (int i = 0; i < kFiresPerThread; ++i) bus->Fire(name, arguments);
  };
  auto calls = [&](int thread) {
    auto& list = direct[thread];
    for (int i = 0; i < kFiresPerThread; ++i) {
      for (int h = 0; h < kHandlers; ++h) {
        EventValue answer = list[h](&contexts[h], arguments);
        if (!answer.IsEmpty()) break;
      }
    }
  };

  bench::Compare("bus: Fire, 10 handlers, 1 thread", {"EventSubscriptions::Fire", [&] { fires(0); }},
                 {"loop over 10 std::function", [&] { calls(0); }}, kFiresPerThread, "fire");

  Crew crew(16);
  bench::Compare("bus: Fire, 10 handlers, 16 threads", {"EventSubscriptions::Fire", [&] { crew.Run(fires); }},
                 {"loop over 10 std::function", [&] { crew.Run(calls); }}, 16.0 * kFiresPerThread, "fire");
}
