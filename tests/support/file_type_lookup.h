#pragma once
// Matching files against the file-type table. The library itself offers no lookup: the tests use
// these to show that the table's signatures and extensions describe the kinds they name.

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/filetypes/file_types.h"
#include "foundation/text/wide_text.h"

namespace txtest {

using utils::filesystem::FileSignature;
using utils::filesystem::FileTypeEntry;
using utils::filesystem::FileTypeTable;

// The signature's bytes, wildcards aside, stand at its offset in data read from the file's start.
inline bool SignatureMatches(const FileSignature& signature, const uint8_t* data, size_t size) {
  const auto& bytes = signature.Bytes();
  if (!signature.IsValid() || bytes.empty() || data == nullptr) return false;
  if (signature.Offset() > size || bytes.size() > size - signature.Offset()) return false;
  const uint8_t* at = data + signature.Offset();
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (!signature.IsWildcard(i) && at[i] != bytes[i]) return false;
  }
  return true;
}

inline bool EntryMatchesContent(const FileTypeEntry& entry, const uint8_t* data, size_t size) {
  for (const FileSignature& signature : entry.Signatures()) {
    if (SignatureMatches(signature, data, size)) return true;
  }
  return false;
}

// Case-insensitive, with the leading dot (".exe").
inline bool EntryHasExtension(const FileTypeEntry& entry, const std::wstring& extension) {
  return utils::FindInListNoCase(entry.Extensions(), extension);
}

// Extensions that say nothing of a file's content (none, ".dat").
inline bool IsGenericExtension(const FileTypeTable& table, const std::wstring& extension) {
  return utils::FindInListNoCase(table.GenericExtensions(), extension);
}

inline const FileTypeEntry* FindByContent(const FileTypeTable& table, const uint8_t* data, size_t size) {
  for (const FileTypeEntry& entry : table.Entries()) {
    if (EntryMatchesContent(entry, data, size)) return &entry;
  }
  return nullptr;
}

inline const FileTypeEntry* FindByExtension(const FileTypeTable& table, const std::wstring& extension) {
  if (IsGenericExtension(table, extension)) return nullptr;
  for (const FileTypeEntry& entry : table.Entries()) {
    if (EntryHasExtension(entry, extension)) return &entry;
  }
  return nullptr;
}

}  // namespace txtest
