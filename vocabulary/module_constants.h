#pragma once
// Constants of five other modules of the product, carried by the library and read by nothing in
// it. The server host names and the key-like values are build settings (vocabulary/settings.h);
// the committed defaults are placeholders. Never log the key-like values.

namespace sdk {
namespace vocabulary {

// Signature server.
extern const wchar_t SignatureServerHexConstant[33];
// "https://" and the host name, nothing after it.
extern const wchar_t SignatureServerUrl[];
// 20 letters or digits, 8-bit text.
extern const char SignatureServerKey[21];

// Advertising server.
extern const wchar_t AdServerHexConstant[33];
// "https://" and the host name, nothing after it.
extern const wchar_t AdServerUrl[];

// VT cache.
extern const wchar_t VtCacheFileName[9];

// Cloud signatures.
extern const wchar_t CloudCacheFileName[12];
extern const wchar_t CloudSignatureServerHexConstant[33];
// "https://", the host name and one closing "/".
extern const wchar_t CloudSignatureServerUrl[];

// Remove everything.
extern const wchar_t RemoveEverythingMarker[22];

}  // namespace vocabulary
}  // namespace sdk
