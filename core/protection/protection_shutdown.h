#pragma once
// The core's clean-up step for the components it holds but never creates: each one that is set
// is stopped and its reference released, in this order: the protection client, the protection
// service, the scan engine. Returns when all of them have stopped.

#include <memory>

#include "core/protection/core_scanner.h"
#include "core/protection/rtp_client.h"
#include "core/protection/rtp_service.h"

namespace sdk {
namespace core {

void StopProtectionComponents(std::shared_ptr<RtpClient>& client, std::shared_ptr<RtpService>& service,
                              std::shared_ptr<CoreScanner>& scanner);

}  // namespace core
}  // namespace sdk
