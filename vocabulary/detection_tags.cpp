#include "vocabulary/detection_tags.h"

#include "vocabulary/literal_checks.h"

namespace sdk {
namespace vocabulary {
namespace DetectionTags {

// Constant arrays: nothing runs at load, so nothing can fail while the library loads.

constexpr wchar_t ProcHidden[12] = L"Proc.Hidden";
constexpr wchar_t ProcSvchost[13] = L"Proc.Svchost";
constexpr wchar_t MalPE[6] = L"MalPE";
constexpr wchar_t SuspiciousPath[16] = L"Suspicious.Path";
constexpr wchar_t MalPowershell[15] = L"Mal.Powershell";
constexpr wchar_t MalMshta[10] = L"Mal.Mshta";
constexpr wchar_t MalWscript[12] = L"Mal.Wscript";
constexpr wchar_t PUP[4] = L"PUP";
constexpr wchar_t PUM[4] = L"PUM";
constexpr wchar_t HjName[8] = L"Hj.Name";
constexpr wchar_t HjHosts[9] = L"Hj.Hosts";
constexpr wchar_t FileForged[12] = L"File.Forged";
constexpr wchar_t RegValBrok[12] = L"RegVal.Brok";
constexpr wchar_t RegKeyBrok[12] = L"RegKey.Brok";
constexpr wchar_t HjRegVal[10] = L"Hj.RegVal";
constexpr wchar_t Unknown[8] = L"Unknown";
constexpr wchar_t MBRForged[11] = L"MBR.Forged";
constexpr wchar_t CriticalProcess[17] = L"Critical.Process";
constexpr wchar_t SuspiciousStartup[19] = L"Suspicious.Startup";
constexpr wchar_t RootKeylogger[15] = L"Root.Keylogger";
constexpr wchar_t RootFilter[12] = L"Root.Filter";
constexpr wchar_t HiddenFromRegistry[21] = L"Hidden.From.Registry";
constexpr wchar_t HiddenFromSCM[16] = L"Hidden.From.SCM";
constexpr wchar_t ProcInjected[14] = L"Proc.Injected";
constexpr wchar_t ProcRunPE[11] = L"Proc.RunPE";
constexpr wchar_t CloudGeneric[14] = L"Cloud.Generic";
constexpr wchar_t CloudUnknown[14] = L"Cloud.Unknown";
namespace {
constexpr auto kPUMOrphanText = JoinLiterals(PUM, L".Orphan");
}  // namespace
const wchar_t (&PUMOrphan)[11] = kPUMOrphanText.text;
constexpr wchar_t HiddenADS[11] = L"Hidden.ADS";
constexpr wchar_t HjShortcut[12] = L"Hj.Shortcut";
constexpr wchar_t MalAppLockExploit[19] = L"Mal.AppLockExploit";
constexpr wchar_t BadExtension[14] = L"Bad.Extension";
constexpr wchar_t CloudSafe[11] = L"Cloud.Safe";
constexpr wchar_t GoodValue[11] = L"Good.Value";
constexpr wchar_t KnownGood[11] = L"Known.Good";
constexpr wchar_t Excluded[9] = L"Excluded";
constexpr wchar_t IsStopped[11] = L"Is.Stopped";
constexpr wchar_t RegValMalformed[17] = L"RegVal.Malformed";
constexpr wchar_t DocLockBlocked[16] = L"DocLock.Blocked";
constexpr wchar_t DocLockDataLeakBlocked[25] = L"DocLock.DataLeak.Blocked";
constexpr wchar_t SignedSafe[12] = L"Signed.Safe";
constexpr wchar_t SuspiciousShadowCopy[22] = L"Suspicious.ShadowCopy";
constexpr wchar_t SuspiciousRebootSafe[22] = L"Suspicious.RebootSafe";
constexpr wchar_t SuspiciousDigisig[19] = L"Suspicious.Digisig";

static_assert(LiteralLength(PUMOrphan) == 10, "composed tag");

}  // namespace DetectionTags
}  // namespace vocabulary
}  // namespace sdk
