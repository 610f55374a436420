#include "core/protection/rtp_service.h"

using utils::system::ScopedLock;

namespace sdk {
namespace core {

RtpService::RtpService(std::shared_ptr<SecuredIPC> link, std::shared_ptr<RTProtection> protection)
    : link_(std::move(link)), protection_(std::move(protection)) {}

RtpService::~RtpService() = default;

void RtpService::Shutdown() {
  ScopedLock hold(lock_);
  if (link_) {
    link_->CloseAll();
    link_.reset();
  }
  if (protection_) {
    protection_->Shutdown();
    protection_.reset();
  }
}

std::shared_ptr<SecuredIPC> RtpService::Link() {
  ScopedLock hold(lock_);
  return link_;
}

std::shared_ptr<RTProtection> RtpService::Protection() {
  ScopedLock hold(lock_);
  return protection_;
}

void RtpService::SetLink(std::shared_ptr<SecuredIPC> link) {
  ScopedLock hold(lock_);
  link_ = std::move(link);
}

void RtpService::SetProtection(std::shared_ptr<RTProtection> protection) {
  ScopedLock hold(lock_);
  protection_ = std::move(protection);
}

}  // namespace core
}  // namespace sdk
