#pragma once
// The order in which the library's process-wide objects are built when it is loaded: the
// constants, the name tables, the logger, then the HTTP initialisation; they are destroyed in the
// reverse order at unload. The toolchain runs the static constructors of separate units in the
// reverse of their link order, so the order is given to each object here instead: objects with a
// lower step are built first, and every destructor is registered as its object is built, so they
// run in the reverse order. Objects without a step are built after all of these.
//
// The constants need no step: they are constant data, there before any code of the library runs.

#define TX_LOAD_ORDER(step) __attribute__((init_priority(step)))

namespace utils {
namespace load_order {

// The name tables, in the order of their kinds: system-call names, export names by ordinal,
// language names, then the path, I/O-request and module name lists.
constexpr int kWin32kServiceNames = 1010;
constexpr int kImportOrdinalNames = 1020;
constexpr int kLanguageNames = 1030;
constexpr int kNameLists = 1040;
constexpr int kLogger = 2000;
constexpr int kHttp = 3000;

}  // namespace load_order
}  // namespace utils
