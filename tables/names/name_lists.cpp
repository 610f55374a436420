#include "tables/names/name_lists.h"

#include "foundation/logging/load_order.h"

namespace utils {
namespace tables {
namespace {

// Defines a list from its builder; a static constructor that cannot throw.
NameList MakeList(NameList& (*builder)(NameList&)) noexcept {
  NameList list;
  builder(list);
  return list;
}

}  // namespace

NameList& BuildCmdPaths(NameList& list) noexcept {
  list.Make(LR"(%systemroot%\system32\cmd.exe)", LR"(%systemroot%\syswow64\cmd.exe)", L"cmd");
  return list;
}

NameList& BuildBrowserFileNames(NameList& list) noexcept {
  bool ok = list.Make(L"iexplore.exe", L"firefox.exe", L"chrome.exe");
  ok = ok && list.Append(L"opera.exe");
  ok = ok && list.Append(L"msedge.exe");
  if (!ok) list.Clear();
  return list;
}

NameList& BuildBrowserExecutablePaths(NameList& list) noexcept {
  bool ok = list.Make(LR"(%programfiles(x86)%\Google\Chrome\Application\chrome.exe)",
                      LR"(%programfiles(x86)%\Mozilla Firefox\firefox.exe)",
                      LR"(%programfiles(x86)%\Opera\opera.exe)");
  ok = ok && list.Append(LR"(%programfiles(x86)%\Internet Explorer\iexplore.exe)");
  ok = ok && list.Append(LR"(%programfiles%\Google\Chrome\Application\chrome.exe)");
  ok = ok && list.Append(LR"(%programfiles%\Mozilla Firefox\firefox.exe)");
  ok = ok && list.Append(LR"(%programfiles%\Opera\opera.exe)");
  ok = ok && list.Append(LR"(%programfiles%\Internet Explorer\iexplore.exe)");
  ok = ok && list.Append(LR"(%programw6432%\Google\Chrome\Application\chrome.exe)");
  ok = ok && list.Append(LR"(%programw6432%\Mozilla Firefox\firefox.exe)");
  ok = ok && list.Append(LR"(%programw6432%\Opera\opera.exe)");
  ok = ok && list.Append(LR"(%programw6432%\Internet Explorer\iexplore.exe)");
  ok = ok && list.Append(LR"(%programfiles(x86)%\Microsoft\Edge\Application\msedge.exe)");
  if (!ok) list.Clear();
  return list;
}

NameList& BuildExplorerPaths(NameList& list) noexcept {
  list.Make(LR"(%systemroot%\explorer.exe)", L"explorer", L"");
  return list;
}

NameList& BuildRundll32Paths(NameList& list) noexcept {
  list.Make(LR"(%SystemRoot%\System32\rundll32.exe)", LR"(%SystemRoot%\SysWow64\rundll32.exe)", L"rundll32");
  return list;
}

NameList& BuildRegsvr32Paths(NameList& list) noexcept {
  list.Make(LR"(%SystemRoot%\System32\regsvr32.exe)", LR"(%SystemRoot%\SysWow64\regsvr32.exe)", L"regsvr32");
  return list;
}

NameList& BuildMsiexecPaths(NameList& list) noexcept {
  list.Make(LR"(%SystemRoot%\System32\msiexec.exe)", LR"(%SystemRoot%\SysWow64\msiexec.exe)", L"msiexec");
  return list;
}

NameList& BuildWscriptPaths(NameList& list) noexcept {
  bool ok = list.Make(LR"(%SystemRoot%\System32\wscript.exe)", L"", L"");
  ok = ok && list.Append(LR"(%SystemRoot%\SysWow64\wscript.exe)");
  if (!ok) list.Clear();
  return list;
}

NameList& BuildMshtaPaths(NameList& list) noexcept {
  list.Make(LR"(%SystemRoot%\System32\mshta.exe)", LR"(%SystemRoot%\SysWow64\mshta.exe)", L"mshta");
  return list;
}

NameList& BuildNetshPaths(NameList& list) noexcept {
  list.Make(LR"(%SystemRoot%\System32\netsh.exe)", LR"(%SystemRoot%\SysWow64\netsh.exe)", L"netsh");
  return list;
}

NameList& BuildWmicPaths(NameList& list) noexcept {
  list.Make(LR"(%SystemRoot%\System32\wbem\wmic.exe)", LR"(%SystemRoot%\SysWow64\wbem\wmic.exe)", L"wmic");
  return list;
}

NameList& BuildPowershellPaths(NameList& list) noexcept {
  bool ok = list.Make(LR"(%SystemRoot%\System32\WindowsPowerShell\v1.0\powershell.exe)",
                      LR"(%SystemRoot%\System32\WindowsPowerShell\v2.0\powershell.exe)",
                      LR"(%SystemRoot%\SysWow64\WindowsPowerShell\v2.0\powershell.exe)");
  ok = ok && list.Append(L"powershell");
  if (!ok) list.Clear();
  return list;
}

NameList& BuildSvchostPaths(NameList& list) noexcept {
  bool ok = list.Make(LR"(%SystemRoot%\System32\svchost.exe)", L"", L"");
  ok = ok && list.Append(LR"(%SystemRoot%\SysWow64\svchost.exe)");
  if (!ok) list.Clear();
  return list;
}

NameList& BuildPcaluaPaths(NameList& list) noexcept {
  bool ok = list.Make(LR"(%SystemRoot%\System32\pcalua.exe)", L"", L"");
  ok = ok && list.Append(LR"(%SystemRoot%\SysWow64\pcalua.exe)");
  if (!ok) list.Clear();
  return list;
}

NameList& BuildWinlogonKeyPath(NameList& list) noexcept {
  list.Make(LR"(\Microsoft\Windows NT\CurrentVersion\Winlogon)", L"", L"");
  return list;
}

NameList& BuildTcpipParametersKeyPath(NameList& list) noexcept {
  list.Make(LR"(\Services\Tcpip\Parameters)", L"", L"");
  return list;
}

NameList& BuildIrpMajorFunctionNames(NameList& list) noexcept {
  list.Clear();
  bool ok = true;
  ok = ok && list.Append(L"IRP_MJ_CREATE");
  ok = ok && list.Append(L"IRP_MJ_CREATE_NAMED_PIPE");
  ok = ok && list.Append(L"IRP_MJ_CLOSE");
  ok = ok && list.Append(L"IRP_MJ_READ");
  ok = ok && list.Append(L"IRP_MJ_WRITE");
  ok = ok && list.Append(L"IRP_MJ_QUERY_INFORMATION");
  ok = ok && list.Append(L"IRP_MJ_SET_INFORMATION");
  ok = ok && list.Append(L"IRP_MJ_QUERY_EA");
  ok = ok && list.Append(L"IRP_MJ_SET_EA");
  ok = ok && list.Append(L"IRP_MJ_FLUSH_BUFFERS");
  ok = ok && list.Append(L"IRP_MJ_QUERY_VOLUME_INFORMATION");
  ok = ok && list.Append(L"IRP_MJ_SET_VOLUME_INFORMATION");
  ok = ok && list.Append(L"IRP_MJ_DIRECTORY_CONTROL");
  ok = ok && list.Append(L"IRP_MJ_FILE_SYSTEM_CONTROL");
  ok = ok && list.Append(L"IRP_MJ_DEVICE_CONTROL");
  ok = ok && list.Append(L"IRP_MJ_INTERNAL_DEVICE_CONTROL");
  ok = ok && list.Append(L"IRP_MJ_SHUTDOWN");
  ok = ok && list.Append(L"IRP_MJ_LOCK_CONTROL");
  ok = ok && list.Append(L"IRP_MJ_CLEANUP");
  ok = ok && list.Append(L"IRP_MJ_CREATE_MAILSLOT");
  ok = ok && list.Append(L"IRP_MJ_QUERY_SECURITY");
  ok = ok && list.Append(L"IRP_MJ_SET_SECURITY");
  ok = ok && list.Append(L"IRP_MJ_POWER");
  ok = ok && list.Append(L"IRP_MJ_SYSTEM_CONTROL");
  ok = ok && list.Append(L"IRP_MJ_DEVICE_CHANGE");
  ok = ok && list.Append(L"IRP_MJ_QUERY_QUOTA");
  ok = ok && list.Append(L"IRP_MJ_SET_QUOTA");
  ok = ok && list.Append(L"IRP_MJ_PNP");
  ok = ok && list.Append(L"DriverStartIo");
  ok = ok && list.Append(L"DriverUnload");
  if (!ok) list.Clear();
  return list;
}

NameList& BuildYaraModuleNames(NameList& list) noexcept {
  list.Clear();
  bool ok = true;
  ok = ok && list.Append(L"pe");
  ok = ok && list.Append(L"elf");
  ok = ok && list.Append(L"cuckoo");
  ok = ok && list.Append(L"magic");
  ok = ok && list.Append(L"hash");
  ok = ok && list.Append(L"math");
  if (!ok) list.Clear();
  return list;
}

const NameList CmdPaths TX_LOAD_ORDER(load_order::kNameLists) = MakeList(BuildCmdPaths);
const NameList BrowserFileNames TX_LOAD_ORDER(load_order::kNameLists) = MakeList(BuildBrowserFileNames);
const NameList BrowserExecutablePaths TX_LOAD_ORDER(load_order::kNameLists) = MakeList(BuildBrowserExecutablePaths);
const NameList ExplorerPaths TX_LOAD_ORDER(load_order::kNameLists) = MakeList(BuildExplorerPaths);
const NameList Rundll32Paths TX_LOAD_ORDER(load_order::kNameLists) = MakeList(BuildRundll32Paths);
const NameList Regsvr32Paths TX_LOAD_ORDER(load_order::kNameLists) = MakeList(BuildRegsvr32Paths);
const NameList MsiexecPaths TX_LOAD_ORDER(load_order::kNameLists) = MakeList(BuildMsiexecPaths);
const NameList WscriptPaths TX_LOAD_ORDER(load_order::kNameLists) = MakeList(BuildWscriptPaths);
const NameList MshtaPaths TX_LOAD_ORDER(load_order::kNameLists) = MakeList(BuildMshtaPaths);
const NameList NetshPaths TX_LOAD_ORDER(load_order::kNameLists) = MakeList(BuildNetshPaths);
const NameList WmicPaths TX_LOAD_ORDER(load_order::kNameLists) = MakeList(BuildWmicPaths);
const NameList PowershellPaths TX_LOAD_ORDER(load_order::kNameLists) = MakeList(BuildPowershellPaths);
const NameList SvchostPaths TX_LOAD_ORDER(load_order::kNameLists) = MakeList(BuildSvchostPaths);
const NameList PcaluaPaths TX_LOAD_ORDER(load_order::kNameLists) = MakeList(BuildPcaluaPaths);
const NameList WinlogonKeyPath TX_LOAD_ORDER(load_order::kNameLists) = MakeList(BuildWinlogonKeyPath);
const NameList TcpipParametersKeyPath TX_LOAD_ORDER(load_order::kNameLists) = MakeList(BuildTcpipParametersKeyPath);
const NameList IrpMajorFunctionNames TX_LOAD_ORDER(load_order::kNameLists) = MakeList(BuildIrpMajorFunctionNames);
const NameList YaraModuleNames TX_LOAD_ORDER(load_order::kNameLists) = MakeList(BuildYaraModuleNames);

}  // namespace tables
}  // namespace utils
