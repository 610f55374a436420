#pragma once
// Fixed lists of Windows names: where browsers and system tools live, two registry sub-paths,
// the dispatch entry points of a driver object and the YARA modules. Entries are stored exactly
// as written (case kept, environment variables unexpanded); nothing normalises them.

#include "tables/names/name_table.h"

namespace utils {
namespace tables {

// The system-tool lists hold, where they have them, the System32 path, the SysWow64 path and
// the bare name, in that order; CmdPaths and ExplorerPaths are written in lower case.
extern const NameList CmdPaths;
// Image file names of the common browsers.
extern const NameList BrowserFileNames;
// Browsers under the three program-files folders, then Edge.
extern const NameList BrowserExecutablePaths;
// System tools, continued.
extern const NameList ExplorerPaths;
extern const NameList Rundll32Paths;
extern const NameList Regsvr32Paths;
extern const NameList MsiexecPaths;
extern const NameList WscriptPaths;
extern const NameList MshtaPaths;
extern const NameList NetshPaths;
extern const NameList WmicPaths;
extern const NameList PowershellPaths;
extern const NameList SvchostPaths;
extern const NameList PcaluaPaths;
// Registry sub-paths: no root key or hive.
extern const NameList WinlogonKeyPath;
extern const NameList TcpipParametersKeyPath;
// I/O request major functions at the index of their major code, then the driver
// object's start-I/O and unload routines.
extern const NameList IrpMajorFunctionNames;
// Names of the YARA modules.
extern const NameList YaraModuleNames;

// Builders, one per list: each makes the given storage an empty list, fills it and returns it
// (left empty if memory ran out).
NameList& BuildCmdPaths(NameList& list) noexcept;
NameList& BuildBrowserFileNames(NameList& list) noexcept;
NameList& BuildBrowserExecutablePaths(NameList& list) noexcept;
NameList& BuildExplorerPaths(NameList& list) noexcept;
NameList& BuildRundll32Paths(NameList& list) noexcept;
NameList& BuildRegsvr32Paths(NameList& list) noexcept;
NameList& BuildMsiexecPaths(NameList& list) noexcept;
NameList& BuildWscriptPaths(NameList& list) noexcept;
NameList& BuildMshtaPaths(NameList& list) noexcept;
NameList& BuildNetshPaths(NameList& list) noexcept;
NameList& BuildWmicPaths(NameList& list) noexcept;
NameList& BuildPowershellPaths(NameList& list) noexcept;
NameList& BuildSvchostPaths(NameList& list) noexcept;
NameList& BuildPcaluaPaths(NameList& list) noexcept;
NameList& BuildWinlogonKeyPath(NameList& list) noexcept;
NameList& BuildTcpipParametersKeyPath(NameList& list) noexcept;
NameList& BuildIrpMajorFunctionNames(NameList& list) noexcept;
NameList& BuildYaraModuleNames(NameList& list) noexcept;

}  // namespace tables
}  // namespace utils
