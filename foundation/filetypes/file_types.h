#pragma once
// The table of file kinds known by their content: a type name, the extensions that usually carry
// the kind and its magic signatures. One process-wide table, built at load and read-only after,
// so any thread may read it without a lock.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace utils {
namespace filesystem {

class FileSignature {
 public:
  explicit FileSignature(uint64_t offset = 0) : offset_(offset) {}

  // Hexadecimal text, two digits a byte, either case; a pair holding "?" is a wildcard byte.
  // False for any other character or an odd length, and the bytes are left empty.
  bool Parse(const std::wstring& text);

  // A wildcard is stored as 0xFF, the same as a literal 0xFF; IsWildcard tells them apart.
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  bool IsWildcard(size_t index) const { return index < wildcards_.size() && wildcards_[index]; }
  uint64_t Offset() const { return offset_; }
  bool IsValid() const { return valid_; }
  // Length of the hexadecimal text it was parsed from.
  size_t TextLength() const { return text_length_; }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<bool> wildcards_;
  uint64_t offset_ = 0;
  bool valid_ = false;
  size_t text_length_ = 0;
};

class FileTypeEntry {
 public:
  FileTypeEntry(const std::wstring& type_name, const std::vector<std::wstring>& extensions);

  // Parses and appends a signature; false (nothing added) when the text does not parse.
  bool AddSignature(const std::wstring& text, uint64_t offset);

  const std::vector<FileSignature>& Signatures() const { return signatures_; }
  const std::wstring& TypeName() const { return type_name_; }
  const std::vector<std::wstring>& Extensions() const { return extensions_; }
  // Offset plus hexadecimal text length of the farthest-reaching signature: at least the
  // number of leading bytes a reader needs to test every signature.
  uint64_t MaximumEnd() const { return maximum_end_; }
  bool HasSeveralSignatures() const { return several_signatures_; }
  void SetSeveralSignatures(bool value) { several_signatures_ = value; }

 private:
  std::vector<FileSignature> signatures_;
  std::wstring type_name_;
  std::vector<std::wstring> extensions_;
  uint64_t maximum_end_ = 0;
  bool several_signatures_ = false;
};

class FileTypeTable {
 public:
  // Never throws; a table that could not be built whole is left empty and not complete.
  FileTypeTable();
  ~FileTypeTable();
  FileTypeTable(const FileTypeTable&) = delete;
  FileTypeTable& operator=(const FileTypeTable&) = delete;

  // False when memory ran out while the table was built (it is then empty).
  bool Complete() const { return complete_; }

  const std::vector<FileTypeEntry>& Entries() const { return entries_; }
  const std::vector<std::wstring>& GenericExtensions() const { return generic_extensions_; }
  uint64_t MaximumEnd() const { return maximum_end_; }

 private:
  void BuildFileTypeTable();

  std::vector<FileTypeEntry> entries_;
  uint64_t maximum_end_ = 0;
  std::vector<std::wstring> generic_extensions_;
  bool complete_ = false;
};

// The process-wide table.
extern const FileTypeTable FileTypes;

}  // namespace filesystem
}  // namespace utils
