#include "system/threads/worker_thread.h"

#include "foundation/text/wide_text.h"

namespace utils {
namespace system {

namespace {

constexpr DWORD kPollStepMs = 100;
// TerminateThread only starts the kill; this long we wait for the thread to be gone before its
// handle is closed and the object may be started again.
constexpr DWORD kTerminateSettleMs = 1000;

thread_local const WorkerThread* t_current = nullptr;

// The claim on a started thread's target: the thread takes it to run the body, or Withdraw
// takes it first and the body never runs.
constexpr LONG kOpen = 0;
constexpr LONG kClaimed = 1;
constexpr LONG kWithdrawn = 2;

}  // namespace

WorkerThread::~WorkerThread() {
  Stop(kDestroyStopTimeoutMs);
  Terminate();
  stop_event_.reset();
}

DWORD WINAPI WorkerThread::ThreadProc(void* parameter) {
  auto* self = static_cast<WorkerThread*>(parameter);
  if (self == nullptr || InterlockedCompareExchange(&self->claim_, kClaimed, kOpen) != kOpen) return 0;
  // Read once: the target may be changed while the body runs.
  IRunnable* target = self->target_;
  if (target != nullptr) {
    t_current = self;
    // An exception leaving a thread's entry ends the whole host process.
    try {
      target->Execute(*self);
    } catch (...) {
    }
    t_current = nullptr;
  }
  return 0;
}

bool WorkerThread::Withdraw() { return InterlockedCompareExchange(&claim_, kWithdrawn, kOpen) == kOpen; }

const WorkerThread* WorkerThread::Current() { return t_current; }

HANDLE WorkerThread::StopEventHandle() const {
  return stop_event_ ? stop_event_->Handle() : nullptr;
}

DWORD WorkerThread::Start(const std::wstring& name, bool decorate) {
  if (handle_ != nullptr) return 0;

  // Created suspended: the body must never run before its stop event exists.
  HANDLE thread = nullptr;
  DWORD id = 0;
  InterlockedExchange(&claim_, kOpen);
  if (!StartThread(&thread, &WorkerThread::ThreadProc, this, &id, true)) return 0;

  SetThreadName(id, decorate ? FormatString(L"%ls_%lu", name.c_str(), static_cast<unsigned long>(id))
                             : name);

  stop_event_.reset();
  std::shared_ptr<Event> event;
  try {
    if (!fail_stop_event_) {
      event = std::make_shared<Event>(FormatString(L"%ls_%lx", name.c_str(), static_cast<unsigned long>(id)), true);
    }
  } catch (...) {
  }
  // Never somebody else's event: a name that is taken gives an unnamed one (Event), so a
  // program that made the names of coming thread ids first can neither stop nor block the body.
  if (event && event->Handle() != nullptr) stop_event_ = event;

  handle_ = thread;
  thread_id_ = id;
  if (!stop_event_) {
    // A body that could never be asked to stop is not run. The thread has not run at all and so
    // holds nothing, not even the loader lock that a resumed thread would need to start and to
    // end: it is ended where it stands, without waiting for a start that may never come.
    Withdraw();
    Terminate();
    return 0;
  }
  if (ResumeThread(thread) == static_cast<DWORD>(-1)) {
    Withdraw();
    Terminate();
    return 0;
  }
  return id;
}

void WorkerThread::Stop(DWORD milliseconds) {
  HANDLE event = StopEventHandle();
  if (handle_ == nullptr || event == nullptr) return;
  Event::Set(event);
  WaitForHandle(handle_, milliseconds);
}

bool WorkerThread::Terminate() {
  if (handle_ == nullptr) return true;
  bool ok = true;
  if (WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT) {
    ok = TerminateThreadHandle(handle_);
    if (ok) WaitForHandle(handle_, kTerminateSettleMs);
  }
  CloseHandleAndClear(&handle_);
  thread_id_ = 0;
  return ok;
}

bool WorkerThread::IsRunning() const {
  return handle_ != nullptr && WaitForSingleObject(handle_, 0) == WAIT_TIMEOUT;
}

void WorkerThread::WaitWhileRunning(DWORD milliseconds) const {
  // A monotonic clock: a change of the wall clock must not shorten or stretch the wait.
  const ULONGLONG start = GetTickCount64();
  while (IsRunning()) {
    if (milliseconds != INFINITE && GetTickCount64() - start >= milliseconds) return;
    Sleep(kPollStepMs);
  }
}

bool WorkerThread::IsStopRequested() const {
  HANDLE event = StopEventHandle();
  return event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
}

bool WorkerThread::WaitForStop(DWORD milliseconds) const {
  HANDLE event = StopEventHandle();
  if (event == nullptr) {
    Sleep(milliseconds);
    return true;
  }
  if (WaitForSingleObject(event, milliseconds) == WAIT_OBJECT_0 || IsStopRequested()) return false;
  return true;
}

}  // namespace system
}  // namespace utils
