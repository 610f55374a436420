#pragma once
// Names of win32k's system calls (the graphics "NtGdi..." and window-manager "NtUser..." calls)
// by index in win32k's system-call table, one table per numbering of that table. A numbering is
// named by its number of slots; a slot without a row has no entry.
//
// The tables are built while the library loads, in the order declared here, and only read after
// that, so any thread reads them without a lock. Nothing in the library reads them itself.

#include "tables/names/name_table.h"

namespace utils {
namespace tables {

extern const NameTable Win32kServiceNames667;   // indices 0-666, 666 rows
extern const NameTable Win32kServiceNames665;   // indices 0-664, 664 rows
extern const NameTable Win32kServiceNames772A;  // indices 0-771, 770 rows
extern const NameTable Win32kServiceNames772B;  // the same rows, built separately
extern const NameTable Win32kServiceNames825;   // indices 0-824, 823 rows

// Each yields the filled table of its numbering. They never throw: when memory runs out the
// table comes back empty (see Win32kServiceNamesComplete).
NameTable BuildWin32kServiceNames667() noexcept;
NameTable BuildWin32kServiceNames665() noexcept;
NameTable BuildWin32kServiceNames772() noexcept;
NameTable BuildWin32kServiceNames825() noexcept;

// True when all five tables were built whole. A static constructor cannot report a failure
// without killing the host process, so the load path can ask this instead and fail the load.
bool Win32kServiceNamesComplete() noexcept;

}  // namespace tables
}  // namespace utils
