#pragma once
// Wide-text helpers: formatting, numbers, conversions between wide, 8-bit and UTF-8 text,
// comparison, replacement, trimming, splitting and joining. Stateless; never throw: a failed
// conversion or allocation yields an empty result.
//
// 8-bit text inside the library is Latin-1 byte for byte (AnsiToWide/WideToAnsi): stored files
// rely on that. Text crossing the exported functions is in the caller's ANSI code page
// (AcpToWide/WideToAcp).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace utils {

namespace containers {
class ByteBuffer;
}

using StringList = std::vector<std::wstring>;

// Formatting and numbers.
std::wstring FormatString(const wchar_t* format, ...);
std::wstring IntToString(int32_t value, int base, int minimum_width);
std::wstring Int64ToString(int64_t value, int radix);
// Radix 10: 0 when the text lies outside the 64-bit range; other radixes saturate.
int64_t StringToInt64(const std::wstring& text, int radix);

// Conversions.
std::wstring AnsiToWide(const std::string& text);
std::string WideToAnsi(const std::wstring& text);
// Real UTF-8 for every code point; an unpaired surrogate becomes U+FFFD.
std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
// The caller's current ANSI code page, used by the exported functions (unmappable -> "?").
std::wstring AcpToWide(const std::string& text);
std::string WideToAcp(const std::wstring& text);
std::wstring ReplaceNonLatin1(const std::wstring& text, wchar_t replacement);
// The length of 8-bit text up to its first NUL (the whole size without one), and whether a byte
// before that is above 0x7F; a word at a time, for large texts that are nearly always ASCII.
size_t AnsiTextLength(const char* text, size_t size, bool* high);

enum BytesKind : int { kBytesInt32 = 0, kBytesUtf16 = 1, kBytesAnsi = 2 };
std::wstring BytesToString(const void* bytes, size_t count, int kind);

// Comparison and search.
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);
bool ListEqualsNoCase(const StringList& a, const StringList& b);
bool StartsWith(const std::wstring& text, const std::wstring& prefix);
bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix);
// Position of the pattern at or after start, or -1 when absent.
ptrdiff_t FindNoCase(const std::wstring& text, const std::wstring& pattern, size_t start = 0);
bool FindInListNoCase(const StringList& list, const std::wstring& text, size_t* index = nullptr);
bool CharInSet(wchar_t c, const std::wstring& set);

// Replacement, trimming and case.
std::wstring ReplaceAll(const std::wstring& text, const std::wstring& pattern, const std::wstring& replacement);
std::wstring ReplaceAllNoCase(const std::wstring& text, const std::wstring& pattern,
                              const std::wstring& replacement);
void ReplaceAllInList(StringList& list, const std::wstring& pattern, const std::wstring& replacement);
std::wstring ReplaceAllUnescaped(const std::wstring& text, const std::wstring& pattern,
                                 const std::wstring& replacement, wchar_t escape);
std::wstring ReplaceChars(const std::wstring& text, const std::wstring& set, wchar_t replacement);
std::wstring SwapCharPairs(const std::wstring& text);
std::wstring TrimLeft(const std::wstring& text);
std::wstring TrimRight(const std::wstring& text);
std::wstring Trim(const std::wstring& text);
std::wstring ToLower(const std::wstring& text);
std::wstring ToUpper(const std::wstring& text);

// Character classes (an empty text: true for the first two, false for the last two).
bool IsNumeric(const std::wstring& text);
bool IsHexadecimal(const std::wstring& text);
bool ContainsNonPrintable(const std::string& text);
bool ContainsNonLatin1(const std::wstring& text);

// Splitting, joining and string lists.
extern const wchar_t kEmptyMarker[];  // "{{EMPTY}}"
StringList SplitString(const std::wstring& text, const std::wstring& delimiters, const std::wstring& quotes = L"",
                       bool keep_empty = false, const std::wstring& empty_marker = kEmptyMarker);
StringList SplitStringByChar(const std::wstring& text, wchar_t delimiter, const std::wstring& quotes = L"",
                             bool keep_empty = false, const std::wstring& empty_marker = kEmptyMarker);
std::wstring JoinStrings(const StringList& list, const std::wstring& separator);
StringList MultiStringToList(const wchar_t* block);
StringList BufferToStringList(const containers::ByteBuffer& buffer);

// The separator-delimited segments of a list of lines read one after another; each row lists
// the fragments, line by line, that make it up (the registry path parser uses it).
class TokenRows {
 public:
  TokenRows(const StringList& lines, wchar_t separator);
  StringList GetRow(size_t index) const;
  StringList FlattenRows(size_t first, size_t last) const;
  size_t RowCount() const { return rows_.size(); }

 private:
  void Build();

  std::vector<StringList> rows_;
  StringList lines_;
  wchar_t separator_;
};

}  // namespace utils
