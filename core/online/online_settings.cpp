#include "core/online/online_settings.h"

#include "foundation/sync/synchronization.h"
#include "foundation/text/wide_text.h"

// Placeholders for development builds; a release build passes the real values.
#ifndef TX_DOWNLOAD_SERVICE_URL
#define TX_DOWNLOAD_SERVICE_URL "https://download-service.invalid"
#endif
#ifndef TX_STATISTICS_SERVICE_URL
#define TX_STATISTICS_SERVICE_URL "https://statistics-service.invalid"
#endif
#ifndef TX_TELEMETRY_ACCESS_TOKEN
#define TX_TELEMETRY_ACCESS_TOKEN "PLACEHOLDER0000"
#endif

namespace sdk {
namespace core {

namespace {

constexpr bool IsAlphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "https://", then a host (letters, digits, '.', '-') and an optional ":port"; no path, so the
// request paths can be appended as they are.
constexpr bool IsServiceBase(const char* text, int length) {
  const char scheme[] = "https://";
  const int scheme_length = sizeof(scheme) - 1;
  if (length <= scheme_length) return false;
  for (int i = 0; i < scheme_length; ++i) {
    if (text[i] != scheme[i]) return false;
  }
  bool port = false;
  for (int i = scheme_length; i < length; ++i) {
    char c = text[i];
    if (c == ':' && !port && i > scheme_length && i + 1 < length) {
      port = true;
      continue;
    }
    bool allowed = port ? (c >= '0' && c <= '9') : (IsAlphanumeric(c) || c == '.' || c == '-');
    if (!allowed) return false;
  }
  return true;
}

constexpr bool IsAccessToken(const char* text, int length) {
  if (length != 15) return false;
  for (int i = 0; i < length; ++i) {
    if (!IsAlphanumeric(text[i])) return false;
  }
  return true;
}

constexpr char kDownloadServiceUrl[] = TX_DOWNLOAD_SERVICE_URL;
constexpr char kStatisticsServiceUrl[] = TX_STATISTICS_SERVICE_URL;
constexpr char kTelemetryAccessToken[] = TX_TELEMETRY_ACCESS_TOKEN;
static_assert(IsServiceBase(kDownloadServiceUrl, sizeof(kDownloadServiceUrl) - 1),
              "TX_DOWNLOAD_SERVICE_URL must be https:// and a host (optionally :port), without a path");
static_assert(IsServiceBase(kStatisticsServiceUrl, sizeof(kStatisticsServiceUrl) - 1),
              "TX_STATISTICS_SERVICE_URL must be https:// and a host (optionally :port), without a path");
static_assert(IsAccessToken(kTelemetryAccessToken, sizeof(kTelemetryAccessToken) - 1),
              "TX_TELEMETRY_ACCESS_TOKEN must be 15 letters or digits");

// The test overrides; empty means the build's value.
utils::system::Synchronization g_override_lock;
std::wstring g_download_override;
std::wstring g_statistics_override;

std::wstring Pick(const std::wstring& override_url, const char* built) {
  utils::system::ScopedLock hold(g_override_lock);
  return override_url.empty() ? utils::AnsiToWide(built) : override_url;
}

void Store(std::wstring& slot, const std::wstring& url) {
  utils::system::ScopedLock hold(g_override_lock);
  slot = url;
}

}  // namespace

std::wstring DownloadServiceUrl() { return Pick(g_download_override, kDownloadServiceUrl); }

std::wstring StatisticsServiceUrl() { return Pick(g_statistics_override, kStatisticsServiceUrl); }

std::wstring TelemetryAccessToken() { return utils::AnsiToWide(kTelemetryAccessToken); }

void SetDownloadServiceUrlForTesting(const std::wstring& url) { Store(g_download_override, url); }

void SetStatisticsServiceUrlForTesting(const std::wstring& url) { Store(g_statistics_override, url); }

}  // namespace core
}  // namespace sdk
