#pragma once
#include <windows.h>

namespace sdk::core {

// The library's own module handle, recorded by DllMain (null when linked into a program).
HMODULE LibraryModule();
void SetLibraryModule(HMODULE module);

}  // namespace sdk::core
