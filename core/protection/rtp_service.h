#pragma once
// The real-time-protection service: the service's end of the link and the protection engine. The
// core holds one when another program of the product hands it over, and shuts it down at
// clean-up.

#include <memory>

#include "core/protection/rt_protection.h"
#include "core/protection/secured_ipc.h"
#include "foundation/sync/synchronization.h"
#include "foundation/sync/templ.h"

namespace sdk {
namespace core {

class RtpService : public utils::templ::INonCopyable {
 public:
  RtpService(std::shared_ptr<SecuredIPC> link, std::shared_ptr<RTProtection> protection);
  ~RtpService() override;

  // Under the service's lock, through both waits: closes and releases the link, then shuts down
  // and releases the protection engine. Returns when both have stopped.
  virtual void Shutdown();

  std::shared_ptr<SecuredIPC> Link();
  std::shared_ptr<RTProtection> Protection();
  void SetLink(std::shared_ptr<SecuredIPC> link);
  void SetProtection(std::shared_ptr<RTProtection> protection);

 protected:
  utils::system::Synchronization lock_;
  std::shared_ptr<SecuredIPC> link_;
  std::shared_ptr<RTProtection> protection_;
};

}  // namespace core
}  // namespace sdk
