#include "core/online/telemetry.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/config/sdk_config.h"
#include "core/online/online_settings.h"
#include "foundation/http/curl_helper.h"
#include "foundation/json/json.h"
#include "foundation/logging/debug.h"
#include "foundation/text/wide_text.h"
#include "system/os/os_version.h"

namespace sdk {
namespace core {

using utils::containers::Json;

Telemetry::Telemetry(const ProgramConfig* program, const std::weak_ptr<SDKConfig>& config, const Bus& bus)
    : bus_(bus), program_(program), config_(config) {
  if (bus_) bus_->Subscribe(L"telemetry_send_rtp", this, &Telemetry::OnSendRtp, this, kHandlerPriority);
}

Telemetry::~Telemetry() {
  if (bus_) bus_->UnsubscribeAll(this);
}

EventValue Telemetry::OnSendRtp(void* context, const EventValueList& arguments) {
  Telemetry* telemetry = static_cast<Telemetry*>(context);
  if (telemetry == nullptr || arguments.size() != 1) return EventValue(false);
  return EventValue(telemetry->SendRTP(arguments[0].pointer));
}

std::wstring Telemetry::SubmissionUrl() const {
  std::wstring internal_name = program_ != nullptr ? program_->internal_name.Get() : std::wstring();
  return utils::FormatString(L"%s/api.php?action=submit&application=%s", StatisticsServiceUrl().c_str(),
                             internal_name.c_str());
}

bool Telemetry::SendRTP(void* context) {
  std::shared_ptr<SDKConfig> config = config_.lock();
  utils::debug::Debug& log = utils::debug::Debug::Instance();
  // The user's choice: nothing about the machine leaves it while the setting is off.
  if (config && !config->GetBool(kTelemetrySetting)) {
    log.Log(utils::debug::kLogInfo, L"[Telemetry::SendRTP] Telemetry is switched off, nothing is sent");
    return false;
  }
  log.Log(utils::debug::kLogInfo, L"[Telemetry::SendRTP] Sending RTP telemetry data");

  utils::system::OSVersion os;
  Json document;
  document.Create(false);
  json_t* root = document.GetRoot();
  Json::SetString(root, L"country", GetUserCountryCode());
  Json::SetString(root, L"operating_system", os.name);
  Json::SetString(root, L"bits", os.is_64bit ? L"64 bits" : L"32 bits");
  Json::SetString(root, L"language", GetLocaleLanguageName(LOCALE_USER_DEFAULT));
  Json::SetString(root, L"version", program_ != nullptr ? program_->program_version.Get() : std::wstring());

  if (bus_) {
    EventValueList arguments;
    arguments.emplace_back(static_cast<void*>(&document));
    arguments.emplace_back(static_cast<int64_t>(1));
    arguments.emplace_back(context);
    bus_->Fire(L"telemetry_populate", arguments);
  }

  utils::curl::FieldMap fields;
  fields[L"token"] = TelemetryAccessToken();
  fields[L"DATA"] = document.ToText(false, nullptr, false);

  utils::curl::CurlHelper curl;
  if (config) {
    curl.SetProxy(config->GetProxyUrl());
    curl.SetProxyAuth(config->GetProxyUser(), config->GetProxyPassword());
  }
  utils::containers::ByteBuffer body =
      curl.Post(SubmissionUrl(), kPostTimeoutSeconds, fields, utils::curl::FieldMap(), nullptr, nullptr, std::wstring());

  const size_t confirmation_length = sizeof(kConfirmation) - 1;
  bool success = body.Size() == confirmation_length &&
                 std::memcmp(body.Data(), kConfirmation, confirmation_length) == 0;
  if (!success) log.Log(utils::debug::kLogCritical, L"[Telemetry::SendRTP] Unable to send RTP telemetry data");
  return success;
}

GEOID GetUserNationId() { return GetUserGeoID(GEOCLASS_NATION); }

std::wstring GetCountryCodeOfGeoId(GEOID id) {
  if (id == GEOID_NOT_AVAILABLE) return std::wstring();
  int size = GetGeoInfoW(id, GEO_ISO2, nullptr, 0, 0);
  if (size <= 0) return std::wstring();
  std::vector<wchar_t> buffer(static_cast<size_t>(size) + 1, L'\0');
  if (GetGeoInfoW(id, GEO_ISO2, buffer.data(), size, 0) <= 0) return std::wstring();
  return std::wstring(buffer.data());
}

std::wstring GetUserCountryCode() { return GetCountryCodeOfGeoId(GetUserNationId()); }

std::wstring GetLocaleLanguageName(LCID locale) {
  wchar_t buffer[128] = L"";
  if (GetLocaleInfoW(locale, LOCALE_SENGLANGUAGE, buffer, 128) <= 0) return std::wstring();
  buffer[127] = L'\0';
  return std::wstring(buffer);
}

}  // namespace core
}  // namespace sdk
