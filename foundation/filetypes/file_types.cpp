#include "foundation/filetypes/file_types.h"

#include "foundation/text/wide_text.h"

#include <new>

namespace utils {
namespace filesystem {

namespace {

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

}  // namespace

bool FileSignature::Parse(const std::wstring& text) {
  bytes_.clear();
  wildcards_.clear();
  valid_ = false;
  text_length_ = 0;
  try {
    const std::wstring upper = ToUpper(text);
    // An empty signature would match every file.
    if (upper.empty() || upper.size() % 2 != 0) return false;
    for (wchar_t c : upper) {
      if (c != L'?' && HexDigit(c) < 0) return false;
    }
    std::vector<uint8_t> bytes;
    std::vector<bool> wildcards;
    bytes.reserve(upper.size() / 2);
    wildcards.reserve(upper.size() / 2);
    for (size_t i = 0; i < upper.size(); i += 2) {
      // A "?" in either digit makes the whole byte a wildcard: half a known byte is no byte.
      if (upper[i] == L'?' || upper[i + 1] == L'?') {
        bytes.push_back(0xFF);
        wildcards.push_back(true);
      } else {
        bytes.push_back(static_cast<uint8_t>(HexDigit(upper[i]) * 16 + HexDigit(upper[i + 1])));
        wildcards.push_back(false);
      }
    }
    bytes_.swap(bytes);
    wildcards_.swap(wildcards);
    text_length_ = upper.size();
    valid_ = true;
    return true;
  } catch (...) {
    bytes_.clear();
    wildcards_.clear();
    return false;
  }
}

FileTypeEntry::FileTypeEntry(const std::wstring& type_name, const std::vector<std::wstring>& extensions)
    : type_name_(type_name), extensions_(extensions) {}

bool FileTypeEntry::AddSignature(const std::wstring& text, uint64_t offset) {
  FileSignature signature(offset);
  if (!signature.Parse(text)) return false;
  const uint64_t end = offset + signature.TextLength();
  try {
    signatures_.push_back(std::move(signature));
  } catch (...) {
    return false;
  }
  if (end > maximum_end_) maximum_end_ = end;
  return true;
}

FileTypeTable::FileTypeTable() {
  // Built during load, where nothing may escape a constructor.
  try {
    BuildFileTypeTable();
    complete_ = true;
  } catch (...) {
    entries_.clear();
    generic_extensions_.clear();
    maximum_end_ = 0;
  }
}

FileTypeTable::~FileTypeTable() = default;

void FileTypeTable::BuildFileTypeTable() {
  generic_extensions_ = {L"", L".dat"};

  struct Row {
    const wchar_t* type_name;
    std::vector<std::wstring> extensions;
    std::vector<const wchar_t*> signatures;
    bool several;
  };
  const Row rows[] = {
      {L"lnk", {L".lnk"}, {L"4C00000001140200"}, false},
      {L"jpg", {L".jpg", L".jpeg"}, {L"FFD8FF"}, false},
      {L"gzip", {L".gz"}, {L"1F8B08"}, false},
      {L"pe",
       {L".exe", L".sys", L".dll", L".drv", L".cpl", L".acm", L".ax", L".efi", L".mui", L".ocx", L".scr",
        L".tsp", L".com", L".pif", L".h1s", L".rs", L".fon", L".tlb", L".ime", L".msstyles", L".rll", L".dic",
        L".grm", L".tsk", L".lex", L".olb", L".ds", L".mod", L".odf", L".lrc", L".flt", L".txtui", L".pyd",
        L".ngr", L".nlr", L".gtl", L".ddc", L".rus", L".cht", L".prm", L".plugin", L".mmp", L".tmp"},
       {L"4D5A"},
       false},
      {L"png", {L".png"}, {L"89504E470D0A1A0A"}, false},
      {L"zip",
       {L".zip", L".jar", L".xpi", L".odt", L".ods", L".odp", L".docx", L".xlsx", L".pptx", L".vsdx", L".apk",
        L".aar", L".fcl"},
       {L"504B0304", L"504B0506", L"504B0708"},
       true},
      {L"mdmp", {L".dmp"}, {L"4D444D50", L"5041474544554D50"}, true},
  };

  for (const Row& row : rows) {
    FileTypeEntry entry(row.type_name, row.extensions);
    // The built-in signatures all parse, so a refused one means memory ran out.
    for (const wchar_t* signature : row.signatures) {
      if (!entry.AddSignature(signature, 0)) throw std::bad_alloc();
    }
    entry.SetSeveralSignatures(row.several);
    entries_.push_back(std::move(entry));
  }
  for (const FileTypeEntry& entry : entries_) {
    if (entry.MaximumEnd() > maximum_end_) maximum_end_ = entry.MaximumEnd();
  }
}

const FileTypeTable FileTypes;

}  // namespace filesystem
}  // namespace utils
