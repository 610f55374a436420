#pragma once
// The Windows libraries that are not known DLLs are delay-loaded (see cmake/delay_imports.cmake):
// the loader would look for them in the host program's folder first, and an installer run from a
// download folder would load whatever sits beside it. So are a few known DLLs that loading the
// library need not map. Their loads go through this module's own delay-load helper, which takes
// them from the system folder only.

#include <windows.h>

#include <delayimp.h>

namespace sdk::core {

// Loads every delay-loaded library of this module from the system folder and binds all of its
// entry points, once per load of the module. False, with the Win32 code as last error, when a
// library cannot be loaded from there or lacks an entry point: nothing has been called through a
// missing one. A module without delay-loaded libraries (a program the layers are linked into)
// answers true.
bool BindSystemImports();

// Records the module's delay-load descriptors (a null-terminated list that lives as long as the
// module), which the linker keeps no directory of; the module's own link supplies them at load.
void SetDelayLoadDescriptors(const ImgDelayDescr* const* descriptors);

}  // namespace sdk::core
