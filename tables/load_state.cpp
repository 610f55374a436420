#include "tables/load_state.h"

#include "tables/names/language_names.h"
#include "tables/names/name_lists.h"
#include "tables/ordinals/import_ordinal_names.h"
#include "tables/win32k/win32k_service_names.h"

namespace utils {
namespace tables {

bool LoadTimeTablesComplete() noexcept {
  // Every list has at least one entry when built, and a failed build leaves it empty.
  const NameList* lists[] = {&CmdPaths,        &BrowserFileNames, &BrowserExecutablePaths, &ExplorerPaths,
                             &Rundll32Paths,   &Regsvr32Paths,    &MsiexecPaths,           &WscriptPaths,
                             &MshtaPaths,      &NetshPaths,       &WmicPaths,              &PowershellPaths,
                             &SvchostPaths,    &PcaluaPaths,      &WinlogonKeyPath,        &TcpipParametersKeyPath,
                             &IrpMajorFunctionNames, &YaraModuleNames};
  for (const NameList* list : lists) {
    if (list->Size() == 0) return false;
  }
  return Win32kServiceNamesComplete() && ImportOrdinalNamesComplete() && !LanguageNames.Empty();
}

}  // namespace tables
}  // namespace utils
