#pragma once
// Whether a file carries a valid Authenticode signature, embedded or through a system security
// catalog that lists the file's hash, and by whom it was signed. Free functions; nothing is kept
// between calls, nothing is thrown or logged.

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <mscat.h>

#include <cstdint>
#include <string>

#include "foundation/buffer/byte_buffer.h"

namespace utils {
namespace filesystem {

struct SignatureInfo {
  bool is_signed = false;
  // Display name of the signing certificate, "" when not read.
  std::wstring signer_name;
  // Issuer of the signing certificate as a simple name string, "" when not read.
  std::wstring issuer_name;
  // WinVerifyTrust's result of a failed embedded check (TRUST_E_NOSIGNATURE...), else 0.
  int32_t error = 0;
};

struct FileSignatureInfo {
  SignatureInfo catalog;
  SignatureInfo embedded;

  // The catalog's signer when the catalog vouches for the file, else the embedded signer.
  std::wstring SignerName() const;
};

struct FileSignatureSummary {
  bool done = false;
  bool is_signed = false;
  std::wstring signer_name;
};

// The WinTrust and catalog calls the checks make, one method per system call. The system's own
// set is the default; a test may stand in for some of them (to offer a catalog, say). The newer
// entry points are looked up in "Wintrust.dll" on every call, since older systems lack them:
// when one is missing, *missing is set and the result is FALSE.
class TrustApi {
 public:
  virtual ~TrustApi() = default;
  virtual BOOL AcquireContext2(HCATADMIN* context, const GUID* subsystem, const wchar_t* hash_algorithm,
                               const CERT_STRONG_SIGN_PARA* policy, DWORD flags, bool* missing);
  virtual BOOL AcquireContext(HCATADMIN* context, const GUID* subsystem, DWORD flags);
  virtual BOOL CalcHashFromFileHandle2(HCATADMIN context, HANDLE file, DWORD* size, BYTE* hash, DWORD flags,
                                       bool* missing);
  virtual BOOL CalcHashFromFileHandle(HANDLE file, DWORD* size, BYTE* hash, DWORD flags);
  virtual HCATINFO EnumCatalogFromHash(HCATADMIN context, BYTE* hash, DWORD size, DWORD flags, HCATINFO* previous);
  virtual BOOL CatalogInfoFromContext(HCATINFO catalog, CATALOG_INFO* info, DWORD flags);
  virtual BOOL ReleaseCatalogContext(HCATADMIN context, HCATINFO catalog, DWORD flags);
  virtual BOOL ReleaseContext(HCATADMIN context, DWORD flags);
  virtual LONG VerifyTrust(HWND window, GUID* action, WINTRUST_DATA* data);
};

// The system's calls (the default wherever a TrustApi* is null).
TrustApi& SystemTrustApi();

FileSignatureInfo CheckFileSignature(const std::wstring& path, bool also_catalog, TrustApi* api = nullptr);
FileSignatureSummary GetFileSignatureSummary(const std::wstring& path, TrustApi* api = nullptr);
SignatureInfo CheckEmbeddedSignature(const std::wstring& path, TrustApi* api = nullptr);
SignatureInfo CheckCatalogSignature(const std::wstring& path, TrustApi* api = nullptr);

// WinVerifyTrust with the generic Authenticode action; 0 means trusted. An empty argument gives
// ERROR_INVALID_PARAMETER without asking the system.
int32_t VerifyEmbeddedSignature(const std::wstring& path, TrustApi* api = nullptr);
int32_t VerifyCatalogMember(const std::wstring& catalog_path, const std::wstring& member_tag,
                            const std::wstring& member_path, TrustApi* api = nullptr);

// Fills the signer and issuer names of the file's embedded PKCS #7 signature; leaves them as
// they are when the signature, its program information or its certificate cannot be read.
void ReadSignerInfo(const std::wstring& path, SignatureInfo& info);

// A catalog administrator context for the hash algorithm ("SHA256" when empty), through the
// newer interface where it works (*newer_interface true) and the older one otherwise.
bool AcquireCatalogAdminContext(HCATADMIN* context, bool* newer_interface, const std::wstring& hash_algorithm,
                                TrustApi* api = nullptr);
// The file's catalog hash under the context; empty on any failure.
containers::ByteBuffer CalcCatalogHash(const std::wstring& path, HCATADMIN context, TrustApi* api = nullptr);

}  // namespace filesystem
}  // namespace utils
