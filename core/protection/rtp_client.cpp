#include "core/protection/rtp_client.h"

using utils::system::ScopedLock;

namespace sdk {
namespace core {

RtpClient::RtpClient(std::shared_ptr<EventSubscriptions> bus, std::shared_ptr<SecuredIPC> link)
    : bus_(std::move(bus)), link_(std::move(link)) {}

RtpClient::~RtpClient() = default;

void RtpClient::Shutdown() {
  ScopedLock hold(lock_);
  if (bus_) bus_->UnsubscribeAll(this);
  if (link_) {
    link_->CloseAll();
    link_.reset();
  }
  if (bus_) bus_->Fire(kRtpClientInitializedEvent, EventValueList{EventValue(false)});
}

std::shared_ptr<EventSubscriptions> RtpClient::Bus() {
  ScopedLock hold(lock_);
  return bus_;
}

std::shared_ptr<SecuredIPC> RtpClient::Link() {
  ScopedLock hold(lock_);
  return link_;
}

void RtpClient::SetLink(std::shared_ptr<SecuredIPC> link) {
  ScopedLock hold(lock_);
  link_ = std::move(link);
}

}  // namespace core
}  // namespace sdk
