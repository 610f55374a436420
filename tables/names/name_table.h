#pragma once
// Load-time lookup tables of Windows names: NameTable maps a 32-bit number to a name, NameList
// is a fixed list of names. Both are filled once while the library loads and only read after
// that, so readers need no lock.
//
// Entries are views of the builders' constant literals (static storage): a table or list never
// copies text, and filling it only allocates its nodes. Filling never throws, because these
// objects are built by static constructors and an exception there would kill the host process:
// an allocation failure leaves the object empty instead.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

namespace utils {
namespace tables {

// One row of a builder's constant array.
struct NameRow {
  uint32_t key;
  const wchar_t* name;
};

// Ordered map from an unsigned 32-bit key to a name; a key without a row has no entry.
class NameTable {
 public:
  using Map = std::map<uint32_t, std::wstring_view>;
  using const_iterator = Map::const_iterator;

  // Adds the key if absent, then sets its name: a later row for a key replaces the earlier
  // name. The name must have static storage. False (table unchanged) when memory ran out.
  bool Set(uint32_t key, const wchar_t* name) noexcept;

  // Fills the table row by row from a constant array. On an allocation failure the table is
  // released (left empty) and false is returned.
  bool Fill(const NameRow* rows, size_t count) noexcept;
  // A table filled from a constant array (empty when memory ran out).
  static NameTable FromRows(const NameRow* rows, size_t count) noexcept {
    NameTable table;
    table.Fill(rows, count);
    return table;
  }

  // The name of the key, or null when the key has no entry.
  const wchar_t* Find(uint32_t key) const noexcept;
  bool Contains(uint32_t key) const noexcept { return entries_.count(key) != 0; }

  size_t Size() const noexcept { return entries_.size(); }
  bool Empty() const noexcept { return entries_.empty(); }
  // Same keys with the same names.
  bool operator==(const NameTable& other) const noexcept { return entries_ == other.entries_; }

  // Iteration in ascending key order.
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }

 private:
  Map entries_;
};

// Ordered list of names, filled once by its own builder.
class NameList {
 public:
  using const_iterator = std::vector<std::wstring_view>::const_iterator;

  // Makes the list empty and fills it from the three-string list maker: the first string always
  // becomes entry 0; the second and then the third are appended only when not empty. The
  // strings must have static storage. False (list left empty) when memory ran out.
  bool Make(const wchar_t* first, const wchar_t* second, const wchar_t* third) noexcept;

  // Appends one entry (static storage). False (list left unchanged) when memory ran out.
  bool Append(const wchar_t* entry) noexcept;

  // Releases every entry.
  void Clear() noexcept { entries_.clear(); }

  size_t Size() const noexcept { return entries_.size(); }
  // The entry at the index; an empty view past the end.
  std::wstring_view At(size_t index) const noexcept {
    return index < entries_.size() ? entries_[index] : std::wstring_view();
  }

  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }

 private:
  std::vector<std::wstring_view> entries_;
};

}  // namespace tables
}  // namespace utils
