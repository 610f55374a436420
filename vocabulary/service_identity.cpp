#include "vocabulary/service_identity.h"

#include "vocabulary/literal_checks.h"
#include "vocabulary/settings.h"

namespace sdk {
namespace vocabulary {

constexpr wchar_t RtpServiceDisplayName[11] = L"Tarvex RTP";
constexpr wchar_t RtpServiceDescription[55] = L"Provides real-time protection for Tarvex Anti-Malware.";
constexpr wchar_t RtpServiceName[12] = L"txrtservice";
constexpr wchar_t RtpServiceEmpty1[1] = L"";
constexpr wchar_t RtpServiceEmpty2[1] = L"";

constexpr wchar_t SharedHexConstant[65] = L"" TX_SHARED_HEX_CONSTANT;
constexpr wchar_t HttpUserAgent[73] = L"Mozilla/5.0 (Windows NT 6.1; WOW64; rv:50.0) Gecko/20100101 Firefox/50.0";
constexpr wchar_t MetaFilePattern[18] = L"[0-9A-F]{16}.meta";

constexpr wchar_t ThreeLetterCodeScn[4] = L"SCN";
constexpr wchar_t ThreeLetterCodeDel[4] = L"DEL";
constexpr const wchar_t* const ThreeLetterCodes[2] = {ThreeLetterCodeScn, ThreeLetterCodeDel};

static_assert(IsLowerHex(SharedHexConstant, 64), "TX_SHARED_HEX_CONSTANT: 64 lower-case hex digits");

}  // namespace vocabulary
}  // namespace sdk
