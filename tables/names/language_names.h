#pragma once
// English display names of Windows locale identifiers (language, " - ", country or region).
// Keys carry no sort identifier: 1031 has a name, 66567 (1031 with sort 1) has none.

#include "tables/names/name_table.h"

namespace utils {
namespace tables {

// Built once at load; never changed afterwards.
extern const NameTable LanguageNames;

// The filled table; empty if memory ran out while it was built.
NameTable BuildLanguageNames() noexcept;

}  // namespace tables
}  // namespace utils
