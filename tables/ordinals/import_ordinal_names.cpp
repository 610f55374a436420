#include "tables/ordinals/import_ordinal_names.h"

#include "foundation/logging/load_order.h"
#include "tables/generated/import_ordinal_rows.h"

namespace utils {
namespace tables {

NameTable BuildOleAutomationOrdinalNames() noexcept {
  return NameTable::FromRows(kOleAutomationOrdinalRows, kOleAutomationOrdinalRowsCount);
}

NameTable BuildWinsockOrdinalNames() noexcept {
  return NameTable::FromRows(kWinsockOrdinalRows, kWinsockOrdinalRowsCount);
}

NameTable BuildVbRuntimeOrdinalNames() noexcept {
  return NameTable::FromRows(kVbRuntimeOrdinalRows, kVbRuntimeOrdinalRowsCount);
}

// Defined together, so they are built in this order and destroyed in the reverse one.
const NameTable OleAutomationOrdinalNames TX_LOAD_ORDER(load_order::kImportOrdinalNames) =
    BuildOleAutomationOrdinalNames();
const NameTable WinsockOrdinalNames TX_LOAD_ORDER(load_order::kImportOrdinalNames) = BuildWinsockOrdinalNames();
const NameTable VbRuntimeOrdinalNames TX_LOAD_ORDER(load_order::kImportOrdinalNames) = BuildVbRuntimeOrdinalNames();

bool ImportOrdinalNamesComplete() noexcept {
  // The row arrays hold each ordinal once, so a whole table has one entry per row.
  return OleAutomationOrdinalNames.Size() == kOleAutomationOrdinalRowsCount &&
         WinsockOrdinalNames.Size() == kWinsockOrdinalRowsCount &&
         VbRuntimeOrdinalNames.Size() == kVbRuntimeOrdinalRowsCount;
}

}  // namespace tables
}  // namespace utils
