#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <set>
#include <string>

#include "vocabulary/detection_tags.h"
#include "vocabulary/module_constants.h"
#include "vocabulary/service_identity.h"

namespace v = sdk::vocabulary;
namespace tags = sdk::vocabulary::DetectionTags;

namespace {

// In order of definition.
const wchar_t* const kAllTags[] = {
    tags::ProcHidden,      tags::ProcSvchost,         tags::MalPE,         tags::SuspiciousPath,
    tags::MalPowershell,   tags::MalMshta,            tags::MalWscript,    tags::PUP,
    tags::PUM,             tags::HjName,              tags::HjHosts,       tags::FileForged,
    tags::RegValBrok,      tags::RegKeyBrok,          tags::HjRegVal,      tags::Unknown,
    tags::MBRForged,       tags::CriticalProcess,     tags::SuspiciousStartup, tags::RootKeylogger,
    tags::RootFilter,      tags::HiddenFromRegistry,  tags::HiddenFromSCM, tags::ProcInjected,
    tags::ProcRunPE,       tags::CloudGeneric,        tags::CloudUnknown,  tags::PUMOrphan,
    tags::HiddenADS,       tags::HjShortcut,          tags::MalAppLockExploit, tags::BadExtension,
    tags::CloudSafe,       tags::GoodValue,           tags::KnownGood,     tags::Excluded,
    tags::IsStopped,       tags::RegValMalformed,     tags::DocLockBlocked, tags::DocLockDataLeakBlocked,
    tags::SignedSafe,      tags::SuspiciousShadowCopy, tags::SuspiciousRebootSafe, tags::SuspiciousDigisig,
};

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

bool IsLowerHex(const wchar_t* text, size_t length) {
  if (std::wcslen(text) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    if (!std::wcschr(L"0123456789abcdef", text[i])) return false;
  }
  return true;
}

}  // namespace

TEST(DetectionTags, FamilyIsFortyFourDistinctDottedLabels) {
  ASSERT_EQ(std::size(kAllTags), 44u);
  std::set<std::wstring> exact;
  std::set<std::wstring> folded;
  for (const wchar_t* tag : kAllTags) {
    const std::wstring text = tag;
    SCOPED_TRACE(text);
    EXPECT_GE(text.size(), 3u);
    EXPECT_LE(text.size(), 24u);
    EXPECT_NE(text.front(), L'.');
    EXPECT_NE(text.back(), L'.');
    EXPECT_EQ(text.find(L".."), std::wstring::npos);
    for (wchar_t c : text) EXPECT_TRUE((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || c == L'.');
    exact.insert(text);
    folded.insert(Lower(text));
  }
  EXPECT_EQ(exact.size(), 44u);
  EXPECT_EQ(folded.size(), 44u);
  EXPECT_STREQ(kAllTags[0], L"Proc.Hidden");
  EXPECT_STREQ(kAllTags[43], L"Suspicious.Digisig");
}

TEST(DetectionTags, ComposedTagAndLookAlikes) {
  EXPECT_STREQ(tags::PUMOrphan, L"PUM.Orphan");
  EXPECT_EQ(std::wcslen(tags::PUMOrphan), 10u);
  EXPECT_EQ(std::wstring(tags::PUMOrphan), std::wstring(tags::PUM) + L".Orphan");
  // A string of its own, not a view of "PUM".
  EXPECT_NE(static_cast<const void*>(tags::PUMOrphan), static_cast<const void*>(tags::PUM));

  EXPECT_STREQ(tags::MalPE, L"MalPE");
  EXPECT_STREQ(tags::RegValBrok, L"RegVal.Brok");
  EXPECT_STREQ(tags::RegKeyBrok, L"RegKey.Brok");
  EXPECT_STREQ(tags::Unknown, L"Unknown");
  EXPECT_STREQ(tags::CloudUnknown, L"Cloud.Unknown");
  EXPECT_STREQ(tags::PUP, L"PUP");
  EXPECT_STREQ(tags::PUM, L"PUM");
  EXPECT_STREQ(tags::DocLockDataLeakBlocked, L"DocLock.DataLeak.Blocked");
}

TEST(ServiceIdentity, ValuesAndForms) {
  EXPECT_STREQ(v::RtpServiceName, L"txrtservice");
  EXPECT_STREQ(v::RtpServiceDisplayName, L"Tarvex RTP");
  EXPECT_STREQ(v::RtpServiceDescription, L"Provides real-time protection for Tarvex Anti-Malware.");
  EXPECT_EQ(std::wcslen(v::RtpServiceEmpty1), 0u);
  EXPECT_EQ(std::wcslen(v::RtpServiceEmpty2), 0u);
  EXPECT_NE(static_cast<const void*>(v::RtpServiceEmpty1), static_cast<const void*>(v::RtpServiceEmpty2));

  EXPECT_STREQ(v::MetaFilePattern, L"[0-9A-F]{16}.meta");
  EXPECT_STREQ(v::HttpUserAgent, L"Mozilla/5.0 (Windows NT 6.1; WOW64; rv:50.0) Gecko/20100101 Firefox/50.0");
  EXPECT_EQ(std::wcslen(v::HttpUserAgent), 72u);
  EXPECT_TRUE(IsLowerHex(v::SharedHexConstant, 64));
  EXPECT_STREQ(v::ThreeLetterCodeScn, L"SCN");
  EXPECT_STREQ(v::ThreeLetterCodeDel, L"DEL");
  EXPECT_EQ(v::ThreeLetterCodes[0], v::ThreeLetterCodeScn);
  EXPECT_EQ(v::ThreeLetterCodes[1], v::ThreeLetterCodeDel);
}

TEST(ModuleConstants, ValuesAndForms) {
  EXPECT_TRUE(IsLowerHex(v::SignatureServerHexConstant, 32));
  EXPECT_TRUE(IsLowerHex(v::AdServerHexConstant, 32));
  EXPECT_TRUE(IsLowerHex(v::CloudSignatureServerHexConstant, 32));

  // 8-bit text of 20 letters or digits.
  static_assert(sizeof(v::SignatureServerKey[0]) == 1, "narrow key");
  ASSERT_EQ(std::strlen(v::SignatureServerKey), 20u);
  for (const char* c = v::SignatureServerKey; *c != '\0'; ++c) {
    EXPECT_TRUE((*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z'));
  }

  struct Url {
    const wchar_t* url;
    bool closing_slash;
  };
  for (const Url& u : {Url{v::SignatureServerUrl, false}, Url{v::AdServerUrl, false},
                       Url{v::CloudSignatureServerUrl, true}}) {
    const std::wstring url = u.url;
    SCOPED_TRACE(url);
    ASSERT_EQ(url.compare(0, 8, L"https://"), 0);
    std::wstring host = url.substr(8);
    if (u.closing_slash) {
      ASSERT_FALSE(host.empty());
      EXPECT_EQ(host.back(), L'/');
      host.pop_back();
    }
    EXPECT_FALSE(host.empty());
    EXPECT_EQ(host.find_first_of(L"/:?#@ "), std::wstring::npos);
  }

  EXPECT_STREQ(v::VtCacheFileName, L"vt.cache");
  EXPECT_STREQ(v::CloudCacheFileName, L"cloud.cache");
  EXPECT_STREQ(v::RemoveEverythingMarker, L"##REMOVE_EVERYTHING##");
  EXPECT_EQ(std::wcslen(v::RemoveEverythingMarker), 21u);
}
