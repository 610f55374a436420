#include "system/threads/worker.h"

namespace utils {
namespace system {

IWorker::IWorker(const std::wstring& name, int32_t start_order, int32_t stop_timeout_ms)
    : thread_(this), stop_timeout_ms_(stop_timeout_ms), name_(name), start_order_(start_order) {}

IWorker::~IWorker() {
  // Normally already stopped by the most-derived destructor; this is the last resort.
  Shutdown(WorkerThread::kDestroyStopTimeoutMs);
}

void IWorker::Execute(WorkerThread& /*thread*/) { run(); }

bool IWorker::Shutdown(DWORD milliseconds) {
  thread_.Stop(milliseconds);
  if (!thread_.IsRunning()) return true;
  return thread_.Terminate();
}

}  // namespace system
}  // namespace utils
