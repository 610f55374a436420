#pragma once
// Sends the statistics of real-time protection to the product's statistics service when a
// component fires "telemetry_send_rtp" with its context pointer, unless the store's "telemetry"
// setting is off. The submission carries a few facts about the machine, and whatever the
// subscribers of "telemetry_populate" add to the document. No state is kept between submissions;
// several may run at once.
//
// "telemetry_populate" carries three values: a pointer to the utils::containers::Json document
// being built (subscribers may add or change its members while the event runs), the 64-bit
// integer 1, and the context pointer that came with "telemetry_send_rtp".

#include <windows.h>

#include <memory>
#include <string>

#include "core/bus/event_subscriptions.h"
#include "core/bus/program_config.h"
#include "foundation/sync/templ.h"

namespace sdk {
namespace core {

class SDKConfig;

class Telemetry : public utils::templ::INonCopyable {
 public:
  using Bus = std::shared_ptr<EventSubscriptions>;

  static constexpr int32_t kHandlerPriority = 10;
  static constexpr long kPostTimeoutSeconds = 10;
  // Off: nothing is gathered or sent, and the answer is false. A missing store counts as on.
  static constexpr wchar_t kTelemetrySetting[] = L"/config/settings/telemetry";
  // The service's only answer that confirms a submission, byte for byte.
  static constexpr char kConfirmation[] = "{\"Error\":\"Posted data\"}";

  // Subscribes "telemetry_send_rtp" when there is a bus. The program description is borrowed;
  // the store is locked for each submission (none: no proxy).
  Telemetry(const ProgramConfig* program, const std::weak_ptr<SDKConfig>& config, const Bus& bus);
  ~Telemetry() override;

  // True when the service confirmed the submission.
  bool SendRTP(void* context);

  // "%s/api.php?action=submit&application=%s" with the service's base and the internal name.
  std::wstring SubmissionUrl() const;

 private:
  static EventValue OnSendRtp(void* context, const EventValueList& arguments);

  Bus bus_;
  const ProgramConfig* program_;
  std::weak_ptr<SDKConfig> config_;
};

// The two-letter ISO 3166 code of the user's nation; empty when Windows has none.
std::wstring GetUserCountryCode();
GEOID GetUserNationId();
// Empty for GEOID_NOT_AVAILABLE and when Windows has no code for the identifier.
std::wstring GetCountryCodeOfGeoId(GEOID id);
// The English name of the locale's language; empty on failure.
std::wstring GetLocaleLanguageName(LCID locale);

}  // namespace core
}  // namespace sdk
