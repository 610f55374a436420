#include <windows.h>

#include "core/exports/module.h"
#include "foundation/filetypes/file_types.h"
#include "tables/load_state.h"

// The process-wide objects are built before this runs and torn down after it at unload. A table
// that could not be built fails the load: the library never runs without its tables.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  sdk::core::SetLibraryModule(instance);
  if (reason == DLL_PROCESS_ATTACH) {
    return utils::tables::LoadTimeTablesComplete() && utils::filesystem::FileTypes.Complete() ? TRUE : FALSE;
  }
  return TRUE;
}
