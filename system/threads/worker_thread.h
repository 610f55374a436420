#pragma once
// One background thread running one IRunnable, with a named stop event that the body polls.
//
// Stop protocol: Stop(timeout) sets the stop event and waits; the body sees it at its next
// WaitForStop/IsStopRequested and returns. A thread still running after that is killed with
// Terminate. Nothing else interrupts a thread.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/sync/event.h"
#include "foundation/sync/templ.h"
#include "system/threads/thread_functions.h"

namespace utils {
namespace system {

class WorkerThread;

// What a WorkerThread runs. Execute runs on the new thread; it is handed the WorkerThread that
// started it, so the body can poll that thread's stop event.
class IRunnable {
 public:
  virtual ~IRunnable() = default;
  virtual void Execute(WorkerThread& thread) = 0;
};

class WorkerThread : public templ::INonCopyable {
 public:
  // Milliseconds the destructor grants a running thread before killing it.
  static constexpr DWORD kDestroyStopTimeoutMs = 5000;

  WorkerThread() = default;
  explicit WorkerThread(IRunnable* target) : target_(target) {}
  // Stops a running thread (5000 ms), then terminates it if it still runs.
  ~WorkerThread() override;

  // The target is borrowed and must outlive the thread.
  void SetTarget(IRunnable* target) { target_ = target; }
  IRunnable* Target() const { return target_; }

  // Starts the thread; refuses (0) while a thread handle is held, even when that thread has
  // ended, or when the thread or its stop event cannot be created. The thread is named
  // "<name>_<decimal id>" when decorate is set, else <name>; its stop event is named
  // "<name>_<hex id>" (unnamed when that name is taken). The stop event exists before the body
  // runs; without one the thread is ended before it ever ran, with no wait for its start or
  // exit, so this returns also under the loader lock. Returns the thread identifier.
  DWORD Start(const std::wstring& name, bool decorate);

  // Takes the target back from a started thread that has not begun the body: true when the body
  // now never runs, false when it runs or has run. A thread in its start or exit may hold the
  // loader lock and must not be killed; once withdrawn it touches nothing but this object.
  bool Withdraw();

  // Sets the stop event and waits up to the time (INFINITE: without limit) for the thread to end.
  // Nothing when there is no thread or no stop event. Callers test IsRunning afterwards.
  void Stop(DWORD milliseconds);

  // Kills the thread (exit code 0) and closes its handle, which returns the object to idle.
  // True when there was no thread, the thread had already ended, or TerminateThread succeeded.
  bool Terminate();

  // A thread handle is held and the thread has not ended (a failed wait counts as ended).
  bool IsRunning() const;

  // Polls every 100 ms while the thread runs, up to the time (INFINITE: without limit; 0: one test).
  void WaitWhileRunning(DWORD milliseconds) const;

  // The stop event exists and is set.
  bool IsStopRequested() const;

  // The loop test of worker bodies: waits up to the time for a stop request. True means go on
  // working (the time passed without one); false means stop. Without a stop event it sleeps the
  // time and answers true.
  bool WaitForStop(DWORD milliseconds) const;

  // The WorkerThread whose body runs on the calling thread; null on any other thread. Work done
  // deep inside a body (a transfer, for instance) polls the stop event through it.
  static const WorkerThread* Current();

  HANDLE Handle() const { return handle_; }
  DWORD ThreadId() const { return thread_id_; }
  const std::shared_ptr<Event>& StopEvent() const { return stop_event_; }
  // For tests: the next starts get no stop event, as when the system is out of handles.
  void SetStopEventFailure(bool fail) { fail_stop_event_ = fail; }

 private:
  static DWORD WINAPI ThreadProc(void* parameter);
  HANDLE StopEventHandle() const;

  HANDLE handle_ = nullptr;
  DWORD thread_id_ = 0;
  std::shared_ptr<Event> stop_event_;
  IRunnable* target_ = nullptr;
  // Whether the started thread has claimed its target or was withdrawn from it first.
  volatile LONG claim_ = 0;
  bool fail_stop_event_ = false;
};

}  // namespace system
}  // namespace utils
