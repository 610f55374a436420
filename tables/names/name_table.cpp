#include "tables/names/name_table.h"

#include <new>

namespace utils {
namespace tables {

bool NameTable::Set(uint32_t key, const wchar_t* name) noexcept {
  try {
    entries_[key] = name != nullptr ? std::wstring_view(name) : std::wstring_view();
    return true;
  } catch (...) {
    return false;
  }
}

bool NameTable::Fill(const NameRow* rows, size_t count) noexcept {
  for (size_t i = 0; i < count; ++i) {
    if (!Set(rows[i].key, rows[i].name)) {
      entries_.clear();
      return false;
    }
  }
  return true;
}

const wchar_t* NameTable::Find(uint32_t key) const noexcept {
  auto found = entries_.find(key);
  // Names are views of zero-terminated literals, so data() is a C string.
  return found == entries_.end() ? nullptr : found->second.data();
}

bool NameList::Make(const wchar_t* first, const wchar_t* second, const wchar_t* third) noexcept {
  entries_.clear();
  bool ok = Append(first);
  if (ok && second != nullptr && *second != L'\0') ok = Append(second);
  if (ok && third != nullptr && *third != L'\0') ok = Append(third);
  if (!ok) entries_.clear();
  return ok;
}

bool NameList::Append(const wchar_t* entry) noexcept {
#ifdef TX_NAME_LISTS_OUT_OF_MEMORY
  // Only in the test build of the library that shows a failed build failing the load.
  (void)entry;
  return false;
#endif
  try {
    entries_.push_back(entry != nullptr ? std::wstring_view(entry) : std::wstring_view());
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tables
}  // namespace utils
