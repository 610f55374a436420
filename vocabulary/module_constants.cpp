#include "vocabulary/module_constants.h"

#include "vocabulary/literal_checks.h"
#include "vocabulary/settings.h"

namespace sdk {
namespace vocabulary {

constexpr wchar_t SignatureServerHexConstant[33] = L"" TX_SIGNATURE_SERVER_HEX_CONSTANT;
constexpr wchar_t SignatureServerUrl[] = L"https://" TX_SIGNATURE_SERVER_HOST;
constexpr char SignatureServerKey[21] = TX_SIGNATURE_SERVER_KEY;

constexpr wchar_t AdServerHexConstant[33] = L"" TX_AD_SERVER_HEX_CONSTANT;
constexpr wchar_t AdServerUrl[] = L"https://" TX_AD_SERVER_HOST;

constexpr wchar_t VtCacheFileName[9] = L"vt.cache";

constexpr wchar_t CloudCacheFileName[12] = L"cloud.cache";
constexpr wchar_t CloudSignatureServerHexConstant[33] = L"" TX_CLOUD_SIGNATURE_SERVER_HEX_CONSTANT;
constexpr wchar_t CloudSignatureServerUrl[] = L"https://" TX_CLOUD_SIGNATURE_SERVER_HOST "/";

constexpr wchar_t RemoveEverythingMarker[22] = L"##REMOVE_EVERYTHING##";

// The settings must have the stated forms; a wrong value stops the build.
static_assert(IsLowerHex(SignatureServerHexConstant, 32), "TX_SIGNATURE_SERVER_HEX_CONSTANT: 32 lower-case hex digits");
static_assert(IsLowerHex(AdServerHexConstant, 32), "TX_AD_SERVER_HEX_CONSTANT: 32 lower-case hex digits");
static_assert(IsLowerHex(CloudSignatureServerHexConstant, 32),
              "TX_CLOUD_SIGNATURE_SERVER_HEX_CONSTANT: 32 lower-case hex digits");
static_assert(IsAlphanumeric(SignatureServerKey, 20), "TX_SIGNATURE_SERVER_KEY: 20 letters or digits");
static_assert(IsHostName(TX_SIGNATURE_SERVER_HOST), "TX_SIGNATURE_SERVER_HOST: a bare host name");
static_assert(IsHostName(TX_AD_SERVER_HOST), "TX_AD_SERVER_HOST: a bare host name");
static_assert(IsHostName(TX_CLOUD_SIGNATURE_SERVER_HOST), "TX_CLOUD_SIGNATURE_SERVER_HOST: a bare host name");

}  // namespace vocabulary
}  // namespace sdk
