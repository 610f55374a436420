#pragma once
// The real-time-protection client: the product's end of the link to the protection service. The
// core holds one when another program of the product hands it over, and shuts it down at
// clean-up.

#include <memory>

#include "core/bus/event_subscriptions.h"
#include "core/protection/secured_ipc.h"
#include "foundation/sync/synchronization.h"
#include "foundation/sync/templ.h"

namespace sdk {
namespace core {

// Fired by the client with one boolean argument: false when the client has shut down. The core
// reloads its configuration on it.
constexpr wchar_t kRtpClientInitializedEvent[] = L"rtp_client_initialized";

class RtpClient : public utils::templ::INonCopyable {
 public:
  RtpClient(std::shared_ptr<EventSubscriptions> bus, std::shared_ptr<SecuredIPC> link);
  ~RtpClient() override;

  // Under the client's lock: removes the client's subscriptions, closes and releases the link,
  // then fires "rtp_client_initialized" (false), so its handlers run under the client's lock.
  // Returns when the link's threads have ended.
  virtual void Shutdown();

  std::shared_ptr<EventSubscriptions> Bus();
  std::shared_ptr<SecuredIPC> Link();
  void SetLink(std::shared_ptr<SecuredIPC> link);

 protected:
  utils::system::Synchronization lock_;
  std::shared_ptr<EventSubscriptions> bus_;
  std::shared_ptr<SecuredIPC> link_;
};

}  // namespace core
}  // namespace sdk
