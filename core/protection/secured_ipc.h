#pragma once
// One end of the named-pipe link between the real-time-protection service and its clients, as far
// as shutting it down goes. The link's owner builds it, runs its worker threads and adds the
// connections; the threads watch StopEvent() and set FinishedEvent() once they have all ended.

#include <windows.h>

#include <deque>
#include <memory>

#include "foundation/sync/event.h"
#include "foundation/sync/synchronization.h"
#include "foundation/sync/templ.h"

namespace sdk {
namespace core {

// A connection of the link; the link owns it and deletes it through this destructor.
class SecuredIPCConnection : public utils::templ::IPolymorphic {
 public:
  ~SecuredIPCConnection() override = default;
};

class SecuredIPC : public utils::templ::INonCopyable {
 public:
  SecuredIPC();
  // Deletes the connections still held. Stop the link first: nothing here waits for its threads.
  ~SecuredIPC() override;

  // Takes ownership; false (the connection deleted) for a null one or when it cannot be stored.
  bool AddConnection(std::unique_ptr<SecuredIPCConnection> connection);
  size_t ConnectionCount();

  // The owner calls this once the worker threads run: running again, not stopping, both events
  // cleared.
  void MarkRunning();

  // Deletes every connection in order (under the lock, which is then let go), then Stop.
  void CloseAll();

  // Signals the worker threads and waits, without a time-out, until they report that they have
  // ended (at once when they already have). False at once when the link is not running or a stop
  // is already under way. A stopped link stays marked as stopping until MarkRunning.
  bool Stop();

  bool IsRunning();
  bool IsStopping();
  HANDLE StopEvent() const { return stop_event_.Handle(); }
  HANDLE FinishedEvent() const { return finished_event_.Handle(); }

 private:
  bool running_ = false;
  bool stopping_ = false;
  utils::system::Synchronization lock_;  // guards the flags and the connections
  utils::system::Event stop_event_;
  utils::system::Event finished_event_;
  std::deque<std::unique_ptr<SecuredIPCConnection>> connections_;
};

}  // namespace core
}  // namespace sdk
