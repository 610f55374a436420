#pragma once
// Shared by the table tests: a table's name at a key as comparable text.

#include <cstdint>
#include <string>

#include "tables/names/name_table.h"

namespace utils {
namespace tables {

// The name at the key, or "-" when the key has no entry.
inline std::wstring NameAt(const NameTable& table, uint32_t key) {
  const wchar_t* name = table.Find(key);
  return name != nullptr ? std::wstring(name) : std::wstring(L"-");
}

}  // namespace tables
}  // namespace utils
