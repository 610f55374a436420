#include "core/protection/secured_ipc.h"

#include "foundation/logging/debug.h"

using utils::debug::Debug;
using utils::debug::kLogInfo;
using utils::system::ScopedLock;

namespace sdk {
namespace core {

SecuredIPC::SecuredIPC() = default;

SecuredIPC::~SecuredIPC() {
  ScopedLock hold(lock_);
  connections_.clear();
}

bool SecuredIPC::AddConnection(std::unique_ptr<SecuredIPCConnection> connection) {
  if (!connection) return false;
  ScopedLock hold(lock_);
  try {
    connections_.push_back(std::move(connection));
  } catch (...) {
    return false;
  }
  return true;
}

size_t SecuredIPC::ConnectionCount() {
  ScopedLock hold(lock_);
  return connections_.size();
}

void SecuredIPC::MarkRunning() {
  ScopedLock hold(lock_);
  stop_event_.Reset();
  finished_event_.Reset();
  stopping_ = false;
  running_ = true;
}

void SecuredIPC::CloseAll() {
  {
    ScopedLock hold(lock_);
    while (!connections_.empty()) {
      std::unique_ptr<SecuredIPCConnection> connection = std::move(connections_.front());
      connections_.pop_front();
      connection.reset();
    }
  }
  Stop();
}

bool SecuredIPC::Stop() {
  {
    // Test and claim in one step: a second stop that slipped past the test would wait on the
    // finished event after the first one has reset it, and never return.
    ScopedLock hold(lock_);
    if (!running_ || stopping_) return false;
    stopping_ = true;
  }
  // The finished event is not reset here (MarkRunning did that): threads that have already ended
  // set it once, and clearing it now would leave this wait with nobody to wake it.
  stop_event_.Set();
  Debug::Instance().Log(kLogInfo, L"[SecuredIPC::Stop] Waiting for worker threads to finish...");
  // The lock is not held here: the worker threads may need it on their way out.
  finished_event_.Wait(INFINITE);
  finished_event_.Reset();
  ScopedLock hold(lock_);
  running_ = false;
  return true;
}

bool SecuredIPC::IsRunning() {
  ScopedLock hold(lock_);
  return running_;
}

bool SecuredIPC::IsStopping() {
  ScopedLock hold(lock_);
  return stopping_;
}

}  // namespace core
}  // namespace sdk
