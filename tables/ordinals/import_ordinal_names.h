#pragma once
// ImportOrdinalNames: for three Windows DLLs, the name of the export that each export ordinal
// carries. An ordinal without a row has no entry. Names keep their exact case.
//
// The tables are built while the library loads, in the order declared here, and only read after
// that, so any thread reads them without a lock. Nothing in the library reads them itself.

#include "tables/names/name_table.h"

namespace utils {
namespace tables {

extern const NameTable OleAutomationOrdinalNames;  // OLEAUT32.dll, 398 rows within 2-443
extern const NameTable WinsockOrdinalNames;        // WS2_32.dll, 117 rows: 1-99, 101-116, 151, 500
extern const NameTable VbRuntimeOrdinalNames;      // the run-time DLL whose ordinal 100 is "ThunRTMain", 635 rows

// Each yields the filled table of its DLL. They never throw: when memory runs out the table
// comes back empty (see ImportOrdinalNamesComplete).
NameTable BuildOleAutomationOrdinalNames() noexcept;
NameTable BuildWinsockOrdinalNames() noexcept;
NameTable BuildVbRuntimeOrdinalNames() noexcept;

// True when all three tables were built whole. A static constructor cannot report a failure
// without killing the host process, so the load path can ask this instead and fail the load.
bool ImportOrdinalNamesComplete() noexcept;

}  // namespace tables
}  // namespace utils
