#pragma once
// The 44 detection tags: short dotted labels that the product's components attach to findings.
// Each is one immutable wide string with static storage, defined once for the whole library, in
// this order. Components name the constant; no tag text is spelled anywhere else.

namespace sdk {
namespace vocabulary {
namespace DetectionTags {

extern const wchar_t ProcHidden[12];
extern const wchar_t ProcSvchost[13];
extern const wchar_t MalPE[6];
extern const wchar_t SuspiciousPath[16];
extern const wchar_t MalPowershell[15];
extern const wchar_t MalMshta[10];
extern const wchar_t MalWscript[12];
extern const wchar_t PUP[4];
extern const wchar_t PUM[4];
extern const wchar_t HjName[8];
extern const wchar_t HjHosts[9];
extern const wchar_t FileForged[12];
extern const wchar_t RegValBrok[12];
extern const wchar_t RegKeyBrok[12];
extern const wchar_t HjRegVal[10];
extern const wchar_t Unknown[8];
extern const wchar_t MBRForged[11];
extern const wchar_t CriticalProcess[17];
extern const wchar_t SuspiciousStartup[19];
extern const wchar_t RootKeylogger[15];
extern const wchar_t RootFilter[12];
extern const wchar_t HiddenFromRegistry[21];
extern const wchar_t HiddenFromSCM[16];
extern const wchar_t ProcInjected[14];
extern const wchar_t ProcRunPE[11];
extern const wchar_t CloudGeneric[14];
extern const wchar_t CloudUnknown[14];
// PUM followed by ".Orphan", composed from it (a string of its own).
extern const wchar_t (&PUMOrphan)[11];
extern const wchar_t HiddenADS[11];
extern const wchar_t HjShortcut[12];
extern const wchar_t MalAppLockExploit[19];
extern const wchar_t BadExtension[14];
extern const wchar_t CloudSafe[11];
extern const wchar_t GoodValue[11];
extern const wchar_t KnownGood[11];
extern const wchar_t Excluded[9];
extern const wchar_t IsStopped[11];
extern const wchar_t RegValMalformed[17];
extern const wchar_t DocLockBlocked[16];
extern const wchar_t DocLockDataLeakBlocked[25];
extern const wchar_t SignedSafe[12];
extern const wchar_t SuspiciousShadowCopy[22];
extern const wchar_t SuspiciousRebootSafe[22];
extern const wchar_t SuspiciousDigisig[19];

}  // namespace DetectionTags
}  // namespace vocabulary
}  // namespace sdk
