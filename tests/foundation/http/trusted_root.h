#pragma once
// A certificate made trusted for a test's lifetime, and whether the test runs under Wine (where
// adding a trusted root asks nobody).

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>

namespace httptest {

inline bool RunsUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The certificate in the current user's root store for the test's lifetime. The registry store
// writes on close, and Wine keeps a deleted certificate's key: that key (named by the
// certificate's SHA-1 hash, so it is the test's own) is removed as well.
class TrustedRoot {
 public:
  explicit TrustedRoot(const std::string& der) {
    if (der.empty()) return;
    certificate_ = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                static_cast<DWORD>(der.size()));
    if (!certificate_) return;
    BYTE hash[20];
    DWORD size = sizeof(hash);
    if (!CertGetCertificateContextProperty(certificate_, CERT_SHA1_HASH_PROP_ID, hash, &size)) return;
    key_ = L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
    for (DWORD i = 0; i < size; ++i) {
      wchar_t digits[3];
      swprintf(digits, 3, L"%02X", hash[i]);
      key_ += digits;
    }
    HCERTSTORE store = OpenRoot();
    if (!store) return;
    added_ = CertAddCertificateContextToStore(store, certificate_, CERT_STORE_ADD_NEW, nullptr) != FALSE;
    CertCloseStore(store, 0);
  }
  ~TrustedRoot() {
    if (added_) {
      HCERTSTORE store = OpenRoot();
      if (store) {
        PCCERT_CONTEXT found =
            CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, certificate_, nullptr);
        if (found) CertDeleteCertificateFromStore(found);
        CertCloseStore(store, 0);
      }
      RegDeleteKeyW(HKEY_CURRENT_USER, key_.c_str());
    }
    if (certificate_) CertFreeCertificateContext(certificate_);
  }
  TrustedRoot(const TrustedRoot&) = delete;
  TrustedRoot& operator=(const TrustedRoot&) = delete;

  bool Ok() const { return added_; }

 private:
  static HCERTSTORE OpenRoot() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  }

  PCCERT_CONTEXT certificate_ = nullptr;
  std::wstring key_;
  bool added_ = false;
};

}  // namespace httptest
