#include "foundation/signatures/file_signature.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <softpub.h>

#include <string>
#include <vector>

#include "foundation/text/wide_text.h"
#include "signature_fixtures.h"

using utils::containers::ByteBuffer;
using namespace utils::filesystem;

namespace {

const int32_t kNoSignature = static_cast<int32_t>(0x800B0100);  // TRUST_E_NOSIGNATURE
const int32_t kBadDigest = static_cast<int32_t>(0x80096010);    // TRUST_E_BAD_DIGEST
const wchar_t kSignerName[] = L"Tarvex Test Signer";

std::vector<unsigned char> Bytes(const unsigned char* data, size_t size) {
  return std::vector<unsigned char>(data, data + size);
}

// A folder of its own under the temp directory holding the fixture files; removed with them.
class FixtureFolder {
 public:
  FixtureFolder() {
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    path_ = utils::FormatString(L"%lstx_signatures_%lu_%lu", base, GetCurrentProcessId(), GetTickCount());
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~FixtureFolder() {
    for (const std::wstring& file : files_) DeleteFileW(file.c_str());
    RemoveDirectoryW(path_.c_str());
  }
  std::wstring Write(const std::wstring& name, const std::vector<unsigned char>& bytes) {
    std::wstring file = path_ + L"\\" + name;
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return L"";
    DWORD put = 0;
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    CloseHandle(handle);
    files_.push_back(file);
    return put == bytes.size() ? file : L"";
  }
  std::wstring Missing() const { return path_ + L"\\missing.exe"; }

 private:
  std::wstring path_;
  std::vector<std::wstring> files_;
};

class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsigned_path_ = folder_.Write(L"unsigned.exe", Bytes(kUnsignedExe, sizeof(kUnsignedExe)));
    signed_path_ = folder_.Write(L"signed.exe", Bytes(kSignedExe, sizeof(kSignedExe)));
    ASSERT_FALSE(unsigned_path_.empty());
    ASSERT_FALSE(signed_path_.empty());
  }

  FixtureFolder folder_;
  std::wstring unsigned_path_;
  std::wstring signed_path_;
};

// The system's calls, with a stand-in catalog database: any hash is listed in one catalog,
// whose file is the signed fixture, and the catalog verdict is the test's to choose.
class FakeCatalog : public TrustApi {
 public:
  HCATINFO const kCatalog = reinterpret_cast<HCATINFO>(static_cast<uintptr_t>(0x5A5A0));

  BOOL AcquireContext2(HCATADMIN* context, const GUID* subsystem, const wchar_t* algorithm,
                       const CERT_STRONG_SIGN_PARA* policy, DWORD flags, bool* missing) override {
    ++catalog_calls;
    acquire2_algorithm = algorithm != nullptr ? algorithm : L"";
    if (acquire2_result >= 0) {
      *missing = false;
      if (acquire2_result == 0) return FALSE;
      return TrustApi::AcquireContext(context, nullptr, 0);  // a real context, as if newer
    }
    return TrustApi::AcquireContext2(context, subsystem, algorithm, policy, flags, missing);
  }
  BOOL AcquireContext(HCATADMIN* context, const GUID* subsystem, DWORD flags) override {
    ++catalog_calls;
    ++acquire1_calls;
    if (!acquire1_works) return FALSE;
    return TrustApi::AcquireContext(context, subsystem, flags);
  }
  BOOL CalcHashFromFileHandle2(HCATADMIN context, HANDLE file, DWORD* size, BYTE* hash, DWORD flags,
                               bool* missing) override {
    ++catalog_calls;
    if (!hash2.empty()) {
      *missing = false;
      if (hash == nullptr) {
        *size = static_cast<DWORD>(hash2.size());
        return TRUE;
      }
      if (*size < hash2.size()) return FALSE;
      memcpy(hash, hash2.data(), hash2.size());
      *size = static_cast<DWORD>(hash2.size());
      return TRUE;
    }
    return TrustApi::CalcHashFromFileHandle2(context, file, size, hash, flags, missing);
  }
  BOOL CalcHashFromFileHandle(HANDLE file, DWORD* size, BYTE* hash, DWORD flags) override {
    ++catalog_calls;
    ++hash1_calls;
    return TrustApi::CalcHashFromFileHandle(file, size, hash, flags);
  }
  HCATINFO EnumCatalogFromHash(HCATADMIN, BYTE* hash, DWORD size, DWORD, HCATINFO* previous) override {
    ++catalog_calls;
    enum_hash.assign(hash, hash + size);
    enum_previous = previous;
    return listed ? kCatalog : nullptr;
  }
  BOOL CatalogInfoFromContext(HCATINFO catalog, CATALOG_INFO* info, DWORD) override {
    ++catalog_calls;
    if (catalog != kCatalog || !info_works || info->cbStruct != sizeof(CATALOG_INFO)) return FALSE;
    lstrcpynW(info->wszCatalogFile, catalog_file.c_str(), MAX_PATH);
    return TRUE;
  }
  BOOL ReleaseCatalogContext(HCATADMIN, HCATINFO catalog, DWORD) override {
    ++catalog_calls;
    if (catalog == kCatalog) ++catalog_releases;
    return TRUE;
  }
  BOOL ReleaseContext(HCATADMIN context, DWORD flags) override {
    ++catalog_calls;
    ++context_releases;
    return TrustApi::ReleaseContext(context, flags);
  }
  LONG VerifyTrust(HWND window, GUID* action, WINTRUST_DATA* data) override {
    if (data->dwUnionChoice != WTD_CHOICE_CATALOG) return TrustApi::VerifyTrust(window, action, data);
    ++catalog_calls;
    catalog_window = window;
    state_actions.push_back(data->dwStateAction);
    verified_catalog = data->pCatalog->pcwszCatalogFilePath;
    verified_tag = data->pCatalog->pcwszMemberTag;
    verified_member = data->pCatalog->pcwszMemberFilePath;
    verified_version = data->pCatalog->dwCatalogVersion;
    return data->dwStateAction == WTD_STATEACTION_CLOSE ? 0 : catalog_verdict;
  }

  // Setup.
  int acquire2_result = -1;  // -1: the system's own, 0: fails, 1: succeeds
  bool acquire1_works = true;
  std::vector<BYTE> hash2;  // a hash the newer call gives; empty: the system's own
  bool listed = true;
  bool info_works = true;
  std::wstring catalog_file;
  LONG catalog_verdict = 0;

  // What happened.
  int catalog_calls = 0;
  int acquire1_calls = 0;
  int hash1_calls = 0;
  int catalog_releases = 0;
  int context_releases = 0;
  std::wstring acquire2_algorithm;
  std::vector<BYTE> enum_hash;
  HCATINFO* enum_previous = reinterpret_cast<HCATINFO*>(1);
  HWND catalog_window = nullptr;
  std::vector<DWORD> state_actions;
  std::wstring verified_catalog, verified_tag, verified_member;
  DWORD verified_version = 99;
};

// The fixtures' root is a throw-away test root. Wine does not check roots; on Windows it would
// have to be trusted first for the signed fixture to verify.
TEST_F(SignatureTest, EmbeddedVerdictsForUnsignedSignedTamperedAndMissingFiles) {
  SignatureInfo none = CheckEmbeddedSignature(unsigned_path_);
  EXPECT_FALSE(none.is_signed);
  EXPECT_EQ(kNoSignature, none.error);
  EXPECT_EQ(L"", none.signer_name);
  EXPECT_EQ(L"", none.issuer_name);

  SignatureInfo good = CheckEmbeddedSignature(signed_path_);
  EXPECT_TRUE(good.is_signed);
  EXPECT_EQ(0, good.error);
  EXPECT_EQ(kSignerName, good.signer_name);
  // The issuer is the test root, not the signer itself.
  EXPECT_NE(std::wstring::npos, good.issuer_name.find(L"Tarvex Test Root")) << good.issuer_name;
  EXPECT_EQ(std::wstring::npos, good.issuer_name.find(kSignerName)) << good.issuer_name;

  // One byte of the DOS stub, which the signed digest covers.
  std::vector<unsigned char> tampered = Bytes(kSignedExe, sizeof(kSignedExe));
  tampered[0x50] ^= 0x20;
  SignatureInfo bad = CheckEmbeddedSignature(folder_.Write(L"tampered.exe", tampered));
  EXPECT_FALSE(bad.is_signed);
  EXPECT_EQ(kBadDigest, bad.error);
  EXPECT_EQ(L"", bad.signer_name);

  SignatureInfo missing = CheckEmbeddedSignature(folder_.Missing());
  EXPECT_FALSE(missing.is_signed);
  EXPECT_NE(0, missing.error);
}

TEST_F(SignatureTest, EmptyArgumentsAreRefusedWithoutAskingTheSystem) {
  FakeCatalog fake;
  EXPECT_EQ(ERROR_INVALID_PARAMETER, VerifyEmbeddedSignature(L"", &fake));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, VerifyCatalogMember(L"", L"AB", signed_path_, &fake));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, VerifyCatalogMember(signed_path_, L"", signed_path_, &fake));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, VerifyCatalogMember(signed_path_, L"AB", L"", &fake));
  EXPECT_EQ(0, fake.catalog_calls);

  SignatureInfo info = CheckEmbeddedSignature(L"");
  EXPECT_FALSE(info.is_signed);
  EXPECT_EQ(ERROR_INVALID_PARAMETER, info.error);

  HCATADMIN context = nullptr;
  bool newer = false;
  ASSERT_TRUE(AcquireCatalogAdminContext(&context, &newer, L""));
  EXPECT_TRUE(CalcCatalogHash(L"", context).Empty());
  EXPECT_TRUE(CalcCatalogHash(signed_path_, nullptr).Empty());
  CryptCATAdminReleaseContext(context, 0);
}

TEST_F(SignatureTest, SignerNamesNeedTheProgramInformationAttribute) {
  SignatureInfo info;
  ReadSignerInfo(signed_path_, info);
  EXPECT_EQ(kSignerName, info.signer_name);
  EXPECT_FALSE(info.issuer_name.empty());
  EXPECT_EQ(0, info.error);

  // The same signature with the attribute's object identifier changed (…2.1.12 -> …2.1.13).
  const unsigned char opus_oid[] = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0C};
  std::vector<unsigned char> bytes = Bytes(kSignedExe, sizeof(kSignedExe));
  size_t found = 0, at = 0;
  for (size_t i = 0; i + sizeof(opus_oid) <= bytes.size(); ++i) {
    if (memcmp(&bytes[i], opus_oid, sizeof(opus_oid)) == 0) {
      ++found;
      at = i;
    }
  }
  ASSERT_EQ(1u, found);
  bytes[at + sizeof(opus_oid) - 1] = 0x0D;
  std::wstring no_opus = folder_.Write(L"no_opus.exe", bytes);

  SignatureInfo empty;
  empty.signer_name = L"kept";
  ReadSignerInfo(no_opus, empty);
  EXPECT_EQ(L"kept", empty.signer_name);
  EXPECT_EQ(L"", empty.issuer_name);

  // Not a signed file at all, or no file: nothing filled.
  SignatureInfo unsigned_info;
  ReadSignerInfo(unsigned_path_, unsigned_info);
  ReadSignerInfo(folder_.Missing(), unsigned_info);
  EXPECT_EQ(L"", unsigned_info.signer_name);
  EXPECT_EQ(L"", unsigned_info.issuer_name);
}

TEST_F(SignatureTest, SystemCatalogPathWithoutCatalogsGivesAnUnsignedResult) {
  HCATADMIN context = nullptr;
  bool newer = true;
  ASSERT_TRUE(AcquireCatalogAdminContext(&context, &newer, L""));
  ASSERT_NE(nullptr, context);
  ByteBuffer hash = CalcCatalogHash(unsigned_path_, context);
  EXPECT_GE(hash.Size(), 20u);
  EXPECT_EQ(hash, CalcCatalogHash(unsigned_path_, context)) << "the same file hashes the same";
  EXPECT_TRUE(CalcCatalogHash(folder_.Missing(), context).Empty());
  CryptCATAdminReleaseContext(context, 0);

  // The fixture is listed in no catalog of this system.
  FileSignatureInfo info = CheckFileSignature(unsigned_path_, true);
  EXPECT_FALSE(info.catalog.is_signed);
  EXPECT_EQ(0, info.catalog.error);
  EXPECT_FALSE(info.embedded.is_signed);
  EXPECT_EQ(kNoSignature, info.embedded.error);

  FileSignatureInfo missing = CheckFileSignature(folder_.Missing(), true);
  EXPECT_FALSE(missing.catalog.is_signed);
  EXPECT_EQ(0, missing.catalog.error);
  EXPECT_NE(0, missing.embedded.error);
}

TEST_F(SignatureTest, FileListedInACatalogIsSignedByTheCatalogsSigner) {
  FakeCatalog fake;
  fake.catalog_file = signed_path_;
  FileSignatureInfo info = CheckFileSignature(unsigned_path_, true, &fake);

  EXPECT_FALSE(info.embedded.is_signed);
  EXPECT_EQ(kNoSignature, info.embedded.error);
  EXPECT_TRUE(info.catalog.is_signed);
  EXPECT_EQ(0, info.catalog.error);
  EXPECT_EQ(kSignerName, info.catalog.signer_name);
  EXPECT_FALSE(info.catalog.issuer_name.empty());
  EXPECT_EQ(kSignerName, info.SignerName());

  // The hash asked for is the file's; the member tag is that hash in upper-case hexadecimal.
  ASSERT_FALSE(fake.enum_hash.empty());
  EXPECT_EQ(nullptr, fake.enum_previous);
  EXPECT_EQ(utils::ToUpper(ByteBuffer(fake.enum_hash.data(), fake.enum_hash.size()).ToHex()), fake.verified_tag);
  EXPECT_EQ(signed_path_, fake.verified_catalog);
  EXPECT_EQ(unsigned_path_, fake.verified_member);
  EXPECT_EQ(0u, fake.verified_version);
  EXPECT_EQ(static_cast<HWND>(INVALID_HANDLE_VALUE), fake.catalog_window);
  EXPECT_EQ((std::vector<DWORD>{WTD_STATEACTION_VERIFY, WTD_STATEACTION_CLOSE}), fake.state_actions);
  EXPECT_EQ(1, fake.catalog_releases);
  EXPECT_EQ(1, fake.context_releases);

  FileSignatureSummary summary = GetFileSignatureSummary(unsigned_path_, &fake);
  EXPECT_TRUE(summary.done);
  EXPECT_TRUE(summary.is_signed);
  EXPECT_EQ(kSignerName, summary.signer_name);
}

TEST_F(SignatureTest, CatalogFailuresLeaveAnUnsignedResultAndReleaseEverything) {
  struct Case {
    const char* name;
    bool listed;
    bool info_works;
    LONG verdict;
    int catalog_releases;
    size_t verifications;
  };
  const Case cases[] = {
      {"not listed", false, true, 0, 0, 0},
      {"catalog path unreadable", true, false, 0, 1, 0},
      {"catalog verdict negative", true, true, static_cast<LONG>(0x800B0100), 1, 2},
  };
  for (const Case& c : cases) {
    FakeCatalog fake;
    fake.catalog_file = signed_path_;
    fake.listed = c.listed;
    fake.info_works = c.info_works;
    fake.catalog_verdict = c.verdict;
    SignatureInfo info = CheckCatalogSignature(unsigned_path_, &fake);
    EXPECT_FALSE(info.is_signed) << c.name;
    EXPECT_EQ(0, info.error) << c.name;
    EXPECT_EQ(L"", info.signer_name) << c.name;
    EXPECT_EQ(L"", info.issuer_name) << c.name;
    EXPECT_EQ(c.catalog_releases, fake.catalog_releases) << c.name;
    EXPECT_EQ(1, fake.context_releases) << c.name;
    EXPECT_EQ(c.verifications, fake.state_actions.size()) << c.name;
  }

  // No hash (the file is gone): the context is released and no catalog is looked for.
  FakeCatalog gone;
  gone.catalog_file = signed_path_;
  SignatureInfo info = CheckCatalogSignature(folder_.Missing(), &gone);
  EXPECT_FALSE(info.is_signed);
  EXPECT_TRUE(gone.enum_hash.empty());
  EXPECT_EQ(1, gone.context_releases);

  // No context at all: nothing else is asked.
  FakeCatalog closed;
  closed.acquire2_result = 0;
  closed.acquire1_works = false;
  info = CheckCatalogSignature(unsigned_path_, &closed);
  EXPECT_FALSE(info.is_signed);
  EXPECT_EQ(0, closed.hash1_calls);
  EXPECT_EQ(0, closed.context_releases);
}

TEST_F(SignatureTest, CatalogIsNotConsultedForSignedFilesOrWhenNotAsked) {
  FakeCatalog fake;
  fake.catalog_file = signed_path_;
  FileSignatureInfo info = CheckFileSignature(signed_path_, true, &fake);
  EXPECT_TRUE(info.embedded.is_signed);
  EXPECT_EQ(kSignerName, info.embedded.signer_name);
  EXPECT_FALSE(info.catalog.is_signed);
  EXPECT_EQ(L"", info.catalog.signer_name);
  EXPECT_EQ(L"", info.catalog.issuer_name);
  EXPECT_EQ(0, info.catalog.error);
  EXPECT_EQ(kSignerName, info.SignerName());

  info = CheckFileSignature(unsigned_path_, false, &fake);
  EXPECT_FALSE(info.catalog.is_signed);
  EXPECT_EQ(kNoSignature, info.embedded.error);
  EXPECT_EQ(0, fake.catalog_calls);

  FileSignatureSummary summary = GetFileSignatureSummary(signed_path_, &fake);
  EXPECT_TRUE(summary.done);
  EXPECT_TRUE(summary.is_signed);
  EXPECT_EQ(kSignerName, summary.signer_name);
  EXPECT_EQ(0, fake.catalog_calls);
}

TEST_F(SignatureTest, AdminContextPrefersTheNewerInterfaceAndFallsBack) {
  HCATADMIN context = nullptr;
  bool newer = false;

  FakeCatalog works;
  works.acquire2_result = 1;
  ASSERT_TRUE(AcquireCatalogAdminContext(&context, &newer, L"", &works));
  EXPECT_TRUE(newer);
  EXPECT_EQ(L"SHA256", works.acquire2_algorithm);
  EXPECT_EQ(0, works.acquire1_calls);
  CryptCATAdminReleaseContext(context, 0);

  FakeCatalog fails;
  fails.acquire2_result = 0;
  ASSERT_TRUE(AcquireCatalogAdminContext(&context, &newer, L"SHA1", &fails));
  EXPECT_FALSE(newer);
  EXPECT_EQ(L"SHA1", fails.acquire2_algorithm);
  EXPECT_EQ(1, fails.acquire1_calls);
  CryptCATAdminReleaseContext(context, 0);

  FakeCatalog neither;
  neither.acquire2_result = 0;
  neither.acquire1_works = false;
  context = reinterpret_cast<HCATADMIN>(1);
  newer = true;
  EXPECT_FALSE(AcquireCatalogAdminContext(&context, &newer, L"", &neither));
  EXPECT_EQ(nullptr, context);
  EXPECT_FALSE(newer);
}

TEST_F(SignatureTest, CatalogHashPrefersTheNewerCallAndFallsBack) {
  HCATADMIN context = nullptr;
  bool newer = false;
  ASSERT_TRUE(AcquireCatalogAdminContext(&context, &newer, L""));

  FakeCatalog newer_hash;
  newer_hash.hash2.assign(32, 0xAB);
  ByteBuffer hash = CalcCatalogHash(unsigned_path_, context, &newer_hash);
  EXPECT_EQ(ByteBuffer(newer_hash.hash2.data(), newer_hash.hash2.size()), hash);
  EXPECT_EQ(0, newer_hash.hash1_calls);

  // Where the newer call is missing or fails, the older one gives the hash.
  FakeCatalog system_hash;
  ByteBuffer older = CalcCatalogHash(unsigned_path_, context, &system_hash);
  DWORD size = 0;
  HANDLE file = CreateFileW(unsigned_path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  CryptCATAdminCalcHashFromFileHandle(file, &size, nullptr, 0);
  std::vector<BYTE> direct(size);
  ASSERT_TRUE(CryptCATAdminCalcHashFromFileHandle(file, &size, direct.data(), 0));
  CloseHandle(file);
  if (system_hash.hash1_calls > 0) {
    EXPECT_EQ(ByteBuffer(direct.data(), size), older);
  }
  EXPECT_FALSE(older.Empty());

  CryptCATAdminReleaseContext(context, 0);
}

}  // namespace
