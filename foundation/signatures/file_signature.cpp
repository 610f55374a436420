#include "foundation/signatures/file_signature.h"

#include <softpub.h>

#include <cstring>
#include <vector>

#include "foundation/text/wide_text.h"
#include "system/security/dynamic_library.h"

namespace utils {
namespace filesystem {

using containers::ByteBuffer;

namespace {

const wchar_t kWintrust[] = L"Wintrust.dll";
const wchar_t kDefaultHashAlgorithm[] = L"SHA256";
const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

using AcquireContext2Fn = BOOL(WINAPI*)(HCATADMIN*, const GUID*, const WCHAR*, const CERT_STRONG_SIGN_PARA*, DWORD);
using CalcHash2Fn = BOOL(WINAPI*)(HCATADMIN, HANDLE, DWORD*, BYTE*, DWORD);

TrustApi& Api(TrustApi* api) { return api != nullptr ? *api : SystemTrustApi(); }

// Closes a handle when the scope ends.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  ~FileHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// One hashing entry point used the two-step way: the size first, then the hash into a zeroed
// buffer of that size. A size query that reports the needed size through
// ERROR_INSUFFICIENT_BUFFER still counts as answered.
template <typename Hasher>
ByteBuffer HashWith(HANDLE file, Hasher hasher) {
  // Each attempt reads the file from its start, whatever an earlier attempt left behind.
  LARGE_INTEGER zero = {};
  if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN)) return ByteBuffer();
  DWORD size = 0;
  SetLastError(ERROR_SUCCESS);
  BOOL asked = hasher(&size, nullptr);
  if (!asked && GetLastError() != ERROR_INSUFFICIENT_BUFFER) return ByteBuffer();
  if (size == 0) return ByteBuffer();
  ByteBuffer hash(static_cast<size_t>(size));
  if (hash.Size() != size) return ByteBuffer();
  if (!SetFilePointerEx(file, zero, nullptr, FILE_BEGIN)) return ByteBuffer();
  DWORD written = size;
  if (!hasher(&written, hash.Data()) || written == 0 || written > size) return ByteBuffer();
  if (written < size) return ByteBuffer(hash.Data(), written);
  return hash;
}

// "size first, then into a zeroed buffer of that size" for a wide name; false when a step fails.
template <typename Reader>
bool ReadName(Reader reader, std::wstring* out) {
  DWORD size = reader(nullptr, 0);
  if (size <= 1) return false;
  std::vector<wchar_t> buffer(size, L'\0');
  DWORD got = reader(buffer.data(), size);
  if (got <= 1 || got > size) return false;
  buffer[size - 1] = L'\0';
  *out = buffer.data();
  return true;
}

}  // namespace

// --- The system's calls ---

BOOL TrustApi::AcquireContext2(HCATADMIN* context, const GUID* subsystem, const wchar_t* hash_algorithm,
                                const CERT_STRONG_SIGN_PARA* policy, DWORD flags, bool* missing) {
  *missing = false;
  system::DynamicLibrary wintrust(kWintrust);
  auto function = wintrust.GetProcAs<AcquireContext2Fn>(L"CryptCATAdminAcquireContext2");
  if (function == nullptr) {
    *missing = true;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  return function(context, subsystem, hash_algorithm, policy, flags);
}

BOOL TrustApi::AcquireContext(HCATADMIN* context, const GUID* subsystem, DWORD flags) {
  return CryptCATAdminAcquireContext(context, subsystem, flags);
}

BOOL TrustApi::CalcHashFromFileHandle2(HCATADMIN context, HANDLE file, DWORD* size, BYTE* hash, DWORD flags,
                                        bool* missing) {
  *missing = false;
  system::DynamicLibrary wintrust(kWintrust);
  auto function = wintrust.GetProcAs<CalcHash2Fn>(L"CryptCATAdminCalcHashFromFileHandle2");
  if (function == nullptr) {
    *missing = true;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  return function(context, file, size, hash, flags);
}

BOOL TrustApi::CalcHashFromFileHandle(HANDLE file, DWORD* size, BYTE* hash, DWORD flags) {
  return CryptCATAdminCalcHashFromFileHandle(file, size, hash, flags);
}

HCATINFO TrustApi::EnumCatalogFromHash(HCATADMIN context, BYTE* hash, DWORD size, DWORD flags, HCATINFO* previous) {
  return CryptCATAdminEnumCatalogFromHash(context, hash, size, flags, previous);
}

BOOL TrustApi::CatalogInfoFromContext(HCATINFO catalog, CATALOG_INFO* info, DWORD flags) {
  return CryptCATCatalogInfoFromContext(catalog, info, flags);
}

BOOL TrustApi::ReleaseCatalogContext(HCATADMIN context, HCATINFO catalog, DWORD flags) {
  return CryptCATAdminReleaseCatalogContext(context, catalog, flags);
}

BOOL TrustApi::ReleaseContext(HCATADMIN context, DWORD flags) { return CryptCATAdminReleaseContext(context, flags); }

LONG TrustApi::VerifyTrust(HWND window, GUID* action, WINTRUST_DATA* data) {
  return WinVerifyTrust(window, action, data);
}

TrustApi& SystemTrustApi() {
  static TrustApi system_api;
  return system_api;
}

// --- Results ---

std::wstring FileSignatureInfo::SignerName() const {
  return catalog.is_signed ? catalog.signer_name : embedded.signer_name;
}

FileSignatureInfo CheckFileSignature(const std::wstring& path, bool also_catalog, TrustApi* api) {
  FileSignatureInfo info;
  info.embedded = CheckEmbeddedSignature(path, api);
  // A file whose own signature holds never needs the catalog.
  if (!info.embedded.is_signed && also_catalog) info.catalog = CheckCatalogSignature(path, api);
  return info;
}

FileSignatureSummary GetFileSignatureSummary(const std::wstring& path, TrustApi* api) {
  FileSignatureInfo info = CheckFileSignature(path, true, api);
  FileSignatureSummary summary;
  summary.is_signed = info.catalog.is_signed || info.embedded.is_signed;
  summary.signer_name = info.SignerName();
  summary.done = true;
  return summary;
}

SignatureInfo CheckEmbeddedSignature(const std::wstring& path, TrustApi* api) {
  SignatureInfo info;
  int32_t result = VerifyEmbeddedSignature(path, api);
  if (result == 0) {
    info.is_signed = true;
    ReadSignerInfo(path, info);
  } else {
    info.error = result;
  }
  return info;
}

SignatureInfo CheckCatalogSignature(const std::wstring& path, TrustApi* api) {
  SignatureInfo info;  // error stays 0 on every path
  TrustApi& trust = Api(api);
  HCATADMIN context = nullptr;
  bool newer = false;
  if (!AcquireCatalogAdminContext(&context, &newer, L"", api)) return info;

  ByteBuffer hash = CalcCatalogHash(path, context, api);
  if (hash.Empty()) {
    trust.ReleaseContext(context, 0);
    return info;
  }
  const std::wstring member_tag = ToUpper(hash.ToHex());

  HCATINFO catalog = trust.EnumCatalogFromHash(context, hash.Data(), static_cast<DWORD>(hash.Size()), 0, nullptr);
  if (catalog == nullptr) {
    trust.ReleaseContext(context, 0);
    return info;
  }
  CATALOG_INFO catalog_info = {};
  catalog_info.cbStruct = sizeof(catalog_info);
  BOOL have_path = trust.CatalogInfoFromContext(catalog, &catalog_info, 0);
  trust.ReleaseCatalogContext(context, catalog, 0);
  trust.ReleaseContext(context, 0);
  catalog_info.wszCatalogFile[MAX_PATH - 1] = L'\0';
  if (!have_path || catalog_info.wszCatalogFile[0] == L'\0') return info;

  const std::wstring catalog_path = catalog_info.wszCatalogFile;
  if (VerifyCatalogMember(catalog_path, member_tag, path, api) == 0) {
    info.is_signed = true;
    // The names are those of the catalog's own signature.
    ReadSignerInfo(catalog_path, info);
  }
  return info;
}

// --- WinVerifyTrust ---

int32_t VerifyEmbeddedSignature(const std::wstring& path, TrustApi* api) {
  if (path.empty()) return ERROR_INVALID_PARAMETER;
  WINTRUST_FILE_INFO file = {};
  file.cbStruct = sizeof(file);
  file.pcwszFilePath = path.c_str();

  WINTRUST_DATA data = {};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_IGNORE;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  return Api(api).VerifyTrust(nullptr, &action, &data);
}

int32_t VerifyCatalogMember(const std::wstring& catalog_path, const std::wstring& member_tag,
                            const std::wstring& member_path, TrustApi* api) {
  if (catalog_path.empty() || member_tag.empty() || member_path.empty()) return ERROR_INVALID_PARAMETER;
  WINTRUST_CATALOG_INFO catalog = {};
  catalog.cbStruct = sizeof(catalog);
  catalog.dwCatalogVersion = 0;
  catalog.pcwszCatalogFilePath = catalog_path.c_str();
  catalog.pcwszMemberTag = member_tag.c_str();
  catalog.pcwszMemberFilePath = member_path.c_str();

  WINTRUST_DATA data = {};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_CATALOG;
  data.pCatalog = &catalog;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  TrustApi& trust = Api(api);
  HWND window = static_cast<HWND>(INVALID_HANDLE_VALUE);
  LONG result = trust.VerifyTrust(window, &action, &data);
  // The verification state is released whatever the verdict.
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  trust.VerifyTrust(window, &action, &data);
  return result;
}

// --- Signer names ---

void ReadSignerInfo(const std::wstring& path, SignatureInfo& info) {
  if (path.empty()) return;
  HCERTSTORE store = nullptr;
  HCRYPTMSG message = nullptr;
  DWORD encoding = 0, content_type = 0, format_type = 0;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                        CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content_type, &format_type, &store, &message,
                        nullptr)) {
    return;
  }
  PCCERT_CONTEXT certificate = nullptr;
  try {
    do {
      DWORD size = 0;
      if (!CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) || size == 0) break;
      std::vector<BYTE> signer_buffer(size, 0);
      if (!CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, signer_buffer.data(), &size)) break;
      const CMSG_SIGNER_INFO* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(signer_buffer.data());

      // The program information must be there and decode; what it says is not kept.
      const CRYPT_ATTRIBUTE* opus = nullptr;
      for (DWORD i = 0; i < signer->AuthAttrs.cAttr; ++i) {
        const CRYPT_ATTRIBUTE& attribute = signer->AuthAttrs.rgAttr[i];
        if (attribute.pszObjId != nullptr && std::strcmp(attribute.pszObjId, SPC_SP_OPUS_INFO_OBJID) == 0) {
          opus = &attribute;
          break;
        }
      }
      if (opus == nullptr || opus->cValue == 0 || opus->rgValue == nullptr) break;
      DWORD opus_size = 0;
      if (!CryptDecodeObject(kEncoding, SPC_SP_OPUS_INFO_OBJID, opus->rgValue[0].pbData, opus->rgValue[0].cbData, 0,
                             nullptr, &opus_size) ||
          opus_size == 0) {
        break;
      }
      std::vector<BYTE> opus_buffer(opus_size, 0);
      if (!CryptDecodeObject(kEncoding, SPC_SP_OPUS_INFO_OBJID, opus->rgValue[0].pbData, opus->rgValue[0].cbData, 0,
                             opus_buffer.data(), &opus_size)) {
        break;
      }

      CERT_INFO wanted = {};
      wanted.Issuer = signer->Issuer;
      wanted.SerialNumber = signer->SerialNumber;
      certificate = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
      if (certificate == nullptr) break;

      CERT_NAME_BLOB issuer = signer->Issuer;
      ReadName(
          [&](wchar_t* buffer, DWORD length) {
            return CertNameToStrW(X509_ASN_ENCODING, &issuer, CERT_SIMPLE_NAME_STR, buffer, length);
          },
          &info.issuer_name);
      ReadName(
          [&](wchar_t* buffer, DWORD length) {
            return CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, buffer, length);
          },
          &info.signer_name);
    } while (false);
  } catch (...) {
    // Out of memory: the names stay as they were.
  }
  if (certificate != nullptr) CertFreeCertificateContext(certificate);
  if (store != nullptr) CertCloseStore(store, 0);
  if (message != nullptr) CryptMsgClose(message);
}

// --- Catalog administrator ---

bool AcquireCatalogAdminContext(HCATADMIN* context, bool* newer_interface, const std::wstring& hash_algorithm,
                                TrustApi* api) {
  if (context == nullptr || newer_interface == nullptr) return false;
  *context = nullptr;
  *newer_interface = false;
  TrustApi& trust = Api(api);
  const wchar_t* algorithm = hash_algorithm.empty() ? kDefaultHashAlgorithm : hash_algorithm.c_str();
  GUID subsystem = DRIVER_ACTION_VERIFY;
  bool missing = false;
  HCATADMIN acquired = nullptr;
  if (trust.AcquireContext2(&acquired, &subsystem, algorithm, nullptr, 0, &missing) && acquired != nullptr) {
    *context = acquired;
    *newer_interface = true;
    return true;
  }
  acquired = nullptr;
  if (trust.AcquireContext(&acquired, nullptr, 0) && acquired != nullptr) {
    *context = acquired;
    return true;
  }
  return false;
}

ByteBuffer CalcCatalogHash(const std::wstring& path, HCATADMIN context, TrustApi* api) {
  if (path.empty() || context == nullptr) return ByteBuffer();
  TrustApi& trust = Api(api);
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return ByteBuffer();

  bool missing = false;
  ByteBuffer hash = HashWith(file.get(), [&](DWORD* size, BYTE* bytes) {
    return trust.CalcHashFromFileHandle2(context, file.get(), size, bytes, 0, &missing);
  });
  if (!hash.Empty()) return hash;
  return HashWith(file.get(),
                  [&](DWORD* size, BYTE* bytes) { return trust.CalcHashFromFileHandle(file.get(), size, bytes, 0); });
}

}  // namespace filesystem
}  // namespace utils
