#include <windows.h>

#include "core/exports/module.h"

// Only records the module handle: everything else is built by the process-wide objects before
// any export runs, and torn down by them at unload.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
  sdk::core::SetLibraryModule(instance);
  return TRUE;
}
