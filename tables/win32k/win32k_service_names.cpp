#include "tables/win32k/win32k_service_names.h"

#include "foundation/logging/load_order.h"
#include "tables/generated/win32k_service_rows.h"

namespace utils {
namespace tables {

NameTable BuildWin32kServiceNames667() noexcept {
  return NameTable::FromRows(kWin32kServiceRows667, kWin32kServiceRows667Count);
}

NameTable BuildWin32kServiceNames665() noexcept {
  return NameTable::FromRows(kWin32kServiceRows665, kWin32kServiceRows665Count);
}

NameTable BuildWin32kServiceNames772() noexcept {
  return NameTable::FromRows(kWin32kServiceRows772, kWin32kServiceRows772Count);
}

NameTable BuildWin32kServiceNames825() noexcept {
  return NameTable::FromRows(kWin32kServiceRows825, kWin32kServiceRows825Count);
}

// Defined together, so they are built in this order and destroyed in the reverse one.
const NameTable Win32kServiceNames667 TX_LOAD_ORDER(load_order::kWin32kServiceNames) = BuildWin32kServiceNames667();
const NameTable Win32kServiceNames665 TX_LOAD_ORDER(load_order::kWin32kServiceNames) = BuildWin32kServiceNames665();
const NameTable Win32kServiceNames772A TX_LOAD_ORDER(load_order::kWin32kServiceNames) = BuildWin32kServiceNames772();
const NameTable Win32kServiceNames772B TX_LOAD_ORDER(load_order::kWin32kServiceNames) = BuildWin32kServiceNames772();
const NameTable Win32kServiceNames825 TX_LOAD_ORDER(load_order::kWin32kServiceNames) = BuildWin32kServiceNames825();

bool Win32kServiceNamesComplete() noexcept {
  // The row arrays hold each index once, so a whole table has one entry per row.
  return Win32kServiceNames667.Size() == kWin32kServiceRows667Count &&
         Win32kServiceNames665.Size() == kWin32kServiceRows665Count &&
         Win32kServiceNames772A.Size() == kWin32kServiceRows772Count &&
         Win32kServiceNames772B.Size() == kWin32kServiceRows772Count &&
         Win32kServiceNames825.Size() == kWin32kServiceRows825Count;
}

}  // namespace tables
}  // namespace utils
