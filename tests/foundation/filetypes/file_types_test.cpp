#include "foundation/filetypes/file_types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/file_type_lookup.h"

using utils::filesystem::FileSignature;
using utils::filesystem::FileTypeEntry;
using utils::filesystem::FileTypeTable;
using utils::filesystem::FileTypes;

namespace {

using Bytes = std::vector<uint8_t>;

const FileTypeEntry* Entry(const std::wstring& type_name) {
  for (const FileTypeEntry& entry : FileTypes.Entries()) {
    if (entry.TypeName() == type_name) return &entry;
  }
  return nullptr;
}

TEST(FileSignatureTest, ParsesHexadecimalTextWithWildcards) {
  struct Case {
    const wchar_t* text;
    bool valid;
    Bytes bytes;
    std::vector<bool> wildcards;
  };
  const Case cases[] = {
      {L"4d5a", true, {0x4D, 0x5A}, {false, false}},
      {L"4D5A", true, {0x4D, 0x5A}, {false, false}},
      {L"??4D", true, {0xFF, 0x4D}, {true, false}},
      {L"FF??", true, {0xFF, 0xFF}, {false, true}},
      // Half a known byte is not a byte of that value: the pair is a wildcard.
      {L"4?", true, {0xFF}, {true}},
      {L"4D5", false, {}, {}},
      {L"4D5G", false, {}, {}},
      {L"4D 5A", false, {}, {}},
      {L"0x4D", false, {}, {}},
      {L"", false, {}, {}},
  };
  for (const Case& c : cases) {
    FileSignature signature;
    EXPECT_EQ(c.valid, signature.Parse(c.text)) << c.text;
    EXPECT_EQ(c.valid, signature.IsValid()) << c.text;
    EXPECT_EQ(c.bytes, signature.Bytes()) << c.text;
    for (size_t i = 0; i < c.wildcards.size(); ++i) EXPECT_EQ(c.wildcards[i], signature.IsWildcard(i)) << c.text;
  }

  // A failed parse empties what an earlier one left.
  FileSignature signature;
  ASSERT_TRUE(signature.Parse(L"4D5A"));
  EXPECT_FALSE(signature.Parse(L"XYZ!"));
  EXPECT_TRUE(signature.Bytes().empty());
}

TEST(FileSignatureTest, MatchesAtItsOffsetTellingWildcardsFromLiteralFF) {
  FileSignature jpg;
  ASSERT_TRUE(jpg.Parse(L"FFD8FF"));
  EXPECT_TRUE(txtest::SignatureMatches(jpg, Bytes{0xFF, 0xD8, 0xFF, 0xE0}.data(), 4));
  // A literal FF must be FF, unlike a wildcard.
  EXPECT_FALSE(txtest::SignatureMatches(jpg, Bytes{0x00, 0xD8, 0xFF, 0xE0}.data(), 4));
  EXPECT_FALSE(txtest::SignatureMatches(jpg, Bytes{0xFF, 0xD8}.data(), 2));

  FileSignature wild;
  ASSERT_TRUE(wild.Parse(L"??D8"));
  EXPECT_TRUE(txtest::SignatureMatches(wild, Bytes{0x00, 0xD8}.data(), 2));

  FileSignature later(2);
  ASSERT_TRUE(later.Parse(L"4D5A"));
  EXPECT_TRUE(txtest::SignatureMatches(later, Bytes{0, 0, 0x4D, 0x5A}.data(), 4));
  EXPECT_FALSE(txtest::SignatureMatches(later, Bytes{0x4D, 0x5A, 0, 0}.data(), 4));
  EXPECT_FALSE(txtest::SignatureMatches(later, Bytes{0, 0, 0x4D}.data(), 3));
  EXPECT_FALSE(txtest::SignatureMatches(later, nullptr, 0));

  FileSignature huge(~0ull);
  ASSERT_TRUE(huge.Parse(L"4D"));
  EXPECT_FALSE(txtest::SignatureMatches(huge, Bytes{0x4D}.data(), 1));
}

TEST(FileTypeEntryTest, KeepsOnlyValidSignaturesAndTheirFarthestEnd) {
  FileTypeEntry entry(L"test", {L".tst"});
  EXPECT_FALSE(entry.AddSignature(L"4D5", 0));
  EXPECT_FALSE(entry.AddSignature(L"", 0));
  EXPECT_TRUE(entry.Signatures().empty());
  EXPECT_EQ(0u, entry.MaximumEnd());

  EXPECT_TRUE(entry.AddSignature(L"4D5A", 0));
  EXPECT_EQ(4u, entry.MaximumEnd());  // offset plus the length of the hexadecimal text
  EXPECT_TRUE(entry.AddSignature(L"AABB", 10));
  EXPECT_EQ(14u, entry.MaximumEnd());
  EXPECT_TRUE(entry.AddSignature(L"CC", 1));
  EXPECT_EQ(14u, entry.MaximumEnd());
  EXPECT_EQ(3u, entry.Signatures().size());
  EXPECT_FALSE(entry.HasSeveralSignatures());
  EXPECT_TRUE(txtest::EntryHasExtension(entry, L".TST"));
}

TEST(FileTypeTableTest, BuiltInTable) {
  struct Row {
    const wchar_t* type_name;
    size_t extensions;
    const wchar_t* first_extension;
    size_t signatures;
    bool several;
    uint64_t maximum_end;
  };
  const Row rows[] = {
      {L"lnk", 1, L".lnk", 1, false, 16},  {L"jpg", 2, L".jpg", 1, false, 6},
      {L"gzip", 1, L".gz", 1, false, 6},   {L"pe", 43, L".exe", 1, false, 4},
      {L"png", 1, L".png", 1, false, 16},  {L"zip", 13, L".zip", 3, true, 8},
      {L"mdmp", 1, L".dmp", 2, true, 16},
  };
  const std::vector<FileTypeEntry>& entries = FileTypes.Entries();
  ASSERT_EQ(7u, entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const Row& row = rows[i];
    EXPECT_EQ(row.type_name, entries[i].TypeName());
    EXPECT_EQ(row.extensions, entries[i].Extensions().size()) << row.type_name;
    EXPECT_EQ(row.first_extension, entries[i].Extensions().front()) << row.type_name;
    EXPECT_EQ(row.signatures, entries[i].Signatures().size()) << row.type_name;
    EXPECT_EQ(row.several, entries[i].HasSeveralSignatures()) << row.type_name;
    EXPECT_EQ(row.maximum_end, entries[i].MaximumEnd()) << row.type_name;
    for (const FileSignature& signature : entries[i].Signatures()) EXPECT_EQ(0u, signature.Offset());
  }
  EXPECT_EQ(16u, FileTypes.MaximumEnd());

  const std::vector<std::wstring>& pe = Entry(L"pe")->Extensions();
  EXPECT_EQ((std::vector<std::wstring>{L".exe", L".sys", L".dll"}), std::vector<std::wstring>(pe.begin(), pe.begin() + 3));
  EXPECT_EQ(L".tmp", pe.back());
  EXPECT_EQ((std::vector<std::wstring>{L".jpg", L".jpeg"}), Entry(L"jpg")->Extensions());
  EXPECT_EQ((std::vector<std::wstring>{L"", L".dat"}), FileTypes.GenericExtensions());
  for (const FileTypeEntry& entry : entries) {
    for (const std::wstring& extension : entry.Extensions()) {
      EXPECT_EQ(L'.', extension[0]);
      for (wchar_t c : extension) EXPECT_FALSE(c >= L'A' && c <= L'Z') << extension;
    }
  }
}

TEST(FileTypeTableTest, FindsKindsByContentAndByExtension) {
  struct Case {
    Bytes head;
    const wchar_t* type_name;  // null: no kind
  };
  const Case cases[] = {
      {{0x4C, 0, 0, 0, 0x01, 0x14, 0x02, 0x00, 0xAA}, L"lnk"},
      {{0xFF, 0xD8, 0xFF, 0xDB}, L"jpg"},
      {{0x1F, 0x8B, 0x08, 0x00}, L"gzip"},
      {{'M', 'Z', 0x90, 0x00}, L"pe"},
      {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, L"png"},
      {{'P', 'K', 0x05, 0x06}, L"zip"},
      {{'P', 'K', 0x07, 0x08}, L"zip"},
      {{'P', 'A', 'G', 'E', 'D', 'U', 'M', 'P'}, L"mdmp"},
      {{'M', 'D', 'M', 'P', 0x93, 0xA7}, L"mdmp"},
      {{'M'}, nullptr},
      {{0x89, 'P', 'N', 'G'}, nullptr},
      {{0x00, 0xD8, 0xFF}, nullptr},
  };
  for (const Case& c : cases) {
    const FileTypeEntry* entry = txtest::FindByContent(FileTypes, c.head.data(), c.head.size());
    if (c.type_name == nullptr) {
      EXPECT_EQ(nullptr, entry);
    } else {
      ASSERT_NE(nullptr, entry) << c.type_name;
      EXPECT_EQ(c.type_name, entry->TypeName());
    }
  }

  ASSERT_NE(nullptr, txtest::FindByExtension(FileTypes, L".DLL"));
  EXPECT_EQ(L"pe", txtest::FindByExtension(FileTypes, L".DLL")->TypeName());
  EXPECT_EQ(L"zip", txtest::FindByExtension(FileTypes, L".docx")->TypeName());
  EXPECT_EQ(nullptr, txtest::FindByExtension(FileTypes, L".txt"));
  EXPECT_EQ(nullptr, txtest::FindByExtension(FileTypes, L""));
  EXPECT_TRUE(txtest::IsGenericExtension(FileTypes, L".DAT"));
  EXPECT_FALSE(txtest::IsGenericExtension(FileTypes, L".exe"));

  // A table of its own is built the same way.
  FileTypeTable other;
  EXPECT_EQ(FileTypes.Entries().size(), other.Entries().size());
  EXPECT_TRUE(FileTypes.Complete());
  EXPECT_TRUE(other.Complete());
}

}  // namespace
