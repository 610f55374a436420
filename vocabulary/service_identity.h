#pragma once
// Identity of the real-time-protection service and the literals the product's components share.
// Each is one immutable wide string with static storage, defined once for the whole library.
// Inside the library only RtpServiceName is read (the service stop and the uninstall address
// the service by it); the others are carried for the product's other components.

namespace sdk {
namespace vocabulary {

// Service identity, in order of definition.
extern const wchar_t RtpServiceDisplayName[11];
extern const wchar_t RtpServiceDescription[55];
// The service's name in the service control manager, all lower case.
extern const wchar_t RtpServiceName[12];
// Two distinct empty texts defined with the identity.
extern const wchar_t RtpServiceEmpty1[1];
extern const wchar_t RtpServiceEmpty2[1];

// 64 lower-case hexadecimal digits, a build setting (vocabulary/settings.h). Never log it.
extern const wchar_t SharedHexConstant[65];
extern const wchar_t HttpUserAgent[73];
// Regular expression of a ".meta" file name: sixteen upper-case hexadecimal digits.
extern const wchar_t MetaFilePattern[18];

// The two three-letter codes (ThreeLetterCodes), in this order.
extern const wchar_t ThreeLetterCodeScn[4];
extern const wchar_t ThreeLetterCodeDel[4];
extern const wchar_t* const ThreeLetterCodes[2];

}  // namespace vocabulary
}  // namespace sdk
