#include "core/protection/protection_shutdown.h"

namespace sdk {
namespace core {

void StopProtectionComponents(std::shared_ptr<RtpClient>& client, std::shared_ptr<RtpService>& service,
                              std::shared_ptr<CoreScanner>& scanner) {
  if (client) {
    client->Shutdown();
    client.reset();
  }
  if (service) {
    service->Shutdown();
    service.reset();
  }
  if (scanner) {
    scanner->Stop();
    scanner.reset();
  }
}

}  // namespace core
}  // namespace sdk
