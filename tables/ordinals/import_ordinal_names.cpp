#include "tables/ordinals/import_ordinal_names.h"

#include "tables/generated/import_ordinal_rows.h"

namespace utils {
namespace tables {

namespace {

NameTable Build(const NameRow* rows, size_t count) noexcept {
  NameTable table;
  table.Fill(rows, count);  // leaves the table empty when memory runs out
  return table;
}

}  // namespace

NameTable BuildOleAutomationOrdinalNames() noexcept {
  return Build(kOleAutomationOrdinalRows, kOleAutomationOrdinalRowsCount);
}

NameTable BuildWinsockOrdinalNames() noexcept {
  return Build(kWinsockOrdinalRows, kWinsockOrdinalRowsCount);
}

NameTable BuildVbRuntimeOrdinalNames() noexcept {
  return Build(kVbRuntimeOrdinalRows, kVbRuntimeOrdinalRowsCount);
}

// Defined together, so they are built in this order and destroyed in the reverse one.
const NameTable OleAutomationOrdinalNames = BuildOleAutomationOrdinalNames();
const NameTable WinsockOrdinalNames = BuildWinsockOrdinalNames();
const NameTable VbRuntimeOrdinalNames = BuildVbRuntimeOrdinalNames();

bool ImportOrdinalNamesComplete() noexcept {
  // The row arrays hold each ordinal once, so a whole table has one entry per row.
  return OleAutomationOrdinalNames.Size() == kOleAutomationOrdinalRowsCount &&
         WinsockOrdinalNames.Size() == kWinsockOrdinalRowsCount &&
         VbRuntimeOrdinalNames.Size() == kVbRuntimeOrdinalRowsCount;
}

}  // namespace tables
}  // namespace utils
