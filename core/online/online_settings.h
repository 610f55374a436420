#pragma once
// Where the online services of the core are reached and the access token the statistics service
// expects. The values are build settings (core/online/settings.cmake), compiled into
// online_settings.cpp only; a development build gets placeholders of the required form, whose
// host names never resolve. The token is never logged.

#include <string>

namespace sdk {
namespace core {

// Base addresses: "https://" and a host, without a final "/".
std::wstring DownloadServiceUrl();
std::wstring StatisticsServiceUrl();
// 15 letters or digits.
std::wstring TelemetryAccessToken();

// Test seams: another base address (a local server) for the requests that follow; the empty text
// restores the build's value.
void SetDownloadServiceUrlForTesting(const std::wstring& url);
void SetStatisticsServiceUrlForTesting(const std::wstring& url);

}  // namespace core
}  // namespace sdk
