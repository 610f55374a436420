#pragma once
// A named, long-lived worker: an IRunnable that owns a WorkerThread aimed at itself, with the
// start order, stop time-out and use count the worker registry works with.
//
// A worker class must stop its thread in its own destructor (Shutdown), before any of its
// members are destroyed: the body runs the derived class's run(), and the base destructor comes
// only after the derived part is gone.

#include <windows.h>

#include <cstdint>
#include <string>

#include "system/threads/worker_thread.h"

namespace utils {
namespace system {

class IWorker : public IRunnable {
 public:
  IWorker(const std::wstring& name, int32_t start_order, int32_t stop_timeout_ms);
  // Pure: every worker class supplies its destructor and calls Shutdown() in it. This one only
  // stops a thread that is somehow still running (5000 ms, then terminate).
  ~IWorker() override = 0;

  IWorker(const IWorker&) = delete;
  IWorker& operator=(const IWorker&) = delete;

  // The thread's entry: runs the worker's body.
  void Execute(WorkerThread& thread) override;
  // The worker's body. Loop on thread.WaitForStop(interval) (reachable as Thread()).
  virtual void run() = 0;

  // Stops the thread: stop request, wait up to the time, then terminate if it still runs.
  // True when the thread is gone without being killed or the kill succeeded. Call it first in
  // the most-derived destructor; calling it again does nothing.
  bool Shutdown(DWORD milliseconds = WorkerThread::kDestroyStopTimeoutMs);

  WorkerThread& Thread() { return thread_; }
  const WorkerThread& Thread() const { return thread_; }
  const std::wstring& Name() const { return name_; }
  int32_t StartOrder() const { return start_order_; }
  int32_t StopTimeout() const { return stop_timeout_ms_; }
  int32_t UseCount() const { return use_count_; }
  // Raised by the worker registry while a caller holds the worker.
  int32_t AddUse() { return InterlockedIncrement(&use_count_); }
  int32_t ReleaseUse() { return InterlockedDecrement(&use_count_); }

 private:
  WorkerThread thread_;
  int32_t stop_timeout_ms_;
  volatile LONG use_count_ = 0;
  std::wstring name_;
  int32_t start_order_;
};

}  // namespace system
}  // namespace utils
