/*
 * Converts, formats, compares, searches, replaces, splits and joins strings, treating wide text as
 * plain UTF-16 code units. Code page conversions go through two helpers that measure first and
 * convert second, while the Latin-1 pair maps values one to one. Case is folded in two ways:
 * ToLower and ToUpper change ASCII letters alone, EqualsNoCase leaves the folding to the C
 * runtime. Functions that catch an exception answer an empty result, or -1 for a position, so a
 * caller cannot tell such a failure from a result that is really empty.
 */
#include "foundation/text/wide_text.h"

#include <windows.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <sstream>

#include "foundation/buffer/byte_buffer.h"

namespace utils {

const wchar_t kEmptyMarker[] = L"{{EMPTY}}";

namespace {

// Upper limit for BytesToString; a larger count gives an empty string, not a shortened one.
constexpr size_t kMaxBytes = 0x6400000;  // 100 MiB

// ASCII letters only: the result does not depend on the locale, and a folded string keeps its
// length, so positions found in it hold for the original too.
wchar_t LowerUnit(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }
wchar_t UpperUnit(wchar_t c) { return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c; }
// Space and the range from tab to carriage return; a no-break space (0xA0) does not count.
bool IsSpaceUnit(wchar_t c) { return c == L' ' || (c >= 0x09 && c <= 0x0D); }

// Text up to the first NUL code unit.
std::wstring UpToNul(const std::wstring& text) {
  size_t nul = text.find(L'\0');
  return nul == std::wstring::npos ? text : text.substr(0, nul);
}

std::string UpToNul(const std::string& text) {
  size_t nul = text.find('\0');
  return nul == std::string::npos ? text : text.substr(0, nul);
}

std::wstring MultiByteToWide(UINT code_page, const std::string& text) {
  try {
    std::string in = UpToNul(text);
    // The system call fails on a length of zero and takes the length as an int, so both limits are
    // settled here.
    if (in.empty() || in.size() > static_cast<size_t>(INT_MAX)) return std::wstring();
    // The first call only measures. The length is passed explicitly, so neither the count nor the
    // output includes a terminator.
    int n = MultiByteToWideChar(code_page, 0, in.data(), static_cast<int>(in.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    n = MultiByteToWideChar(code_page, 0, in.data(), static_cast<int>(in.size()), &out[0], n);
    if (n <= 0) return std::wstring();
    out.resize(static_cast<size_t>(n));
    return out;
  } catch (...) {
    return std::wstring();
  }
}

std::string WideToMultiByte(UINT code_page, const std::wstring& text) {
  try {
    std::wstring in = UpToNul(text);
    // A UTF-16 unit can grow to three UTF-8 bytes; a quarter of INT_MAX keeps the resulting byte
    // count within an int.
    if (in.empty() || in.size() > static_cast<size_t>(INT_MAX / 4)) return std::string();
    // The ANSI code page may itself be UTF-8 (a system option), and UTF-8 refuses a default
    // character: asking for one would fail every conversion.
    UINT actual = code_page == CP_ACP ? GetACP() : code_page;
    const char* default_char = (actual == CP_UTF8 || actual == CP_UTF7) ? nullptr : "?";
    int n = WideCharToMultiByte(code_page, 0, in.data(), static_cast<int>(in.size()), nullptr, 0,
                                default_char, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    n = WideCharToMultiByte(code_page, 0, in.data(), static_cast<int>(in.size()), &out[0], n, default_char,
                            nullptr);
    if (n <= 0) return std::string();
    out.resize(static_cast<size_t>(n));
    return out;
  } catch (...) {
    return std::string();
  }
}

}  // namespace

std::wstring FormatString(const wchar_t* format, ...) {
  if (!format) return std::wstring();
  try {
    va_list args;
    va_start(args, format);
    int length = _vscwprintf(format, args);
    va_end(args);
    // Covers a failed measurement (negative) and an empty result (0) alike.
    if (length <= 0) return std::wstring();
    // One unit more than the text, for the terminator that the formatter writes; the resize below
    // drops it again.
    std::wstring out(static_cast<size_t>(length) + 1, L'\0');
    // The measuring pass used up the argument list, so it has to be started afresh.
    va_start(args, format);
    int written = _vsnwprintf(&out[0], out.size(), format, args);
    va_end(args);
    if (written < 0) return std::wstring();
    out.resize(static_cast<size_t>(written));
    return out;
  } catch (...) {
    return std::wstring();
  }
}

// Pads with zeros on the left to the minimum width and never shortens: 255 in base 16 with width 4
// gives 00FF. Hexadecimal and octal show the 32-bit pattern, so -1 in base 16 gives FFFFFFFF. A
// base other than 16 or 8 means decimal.
std::wstring IntToString(int32_t value, int base, int minimum_width) {
  try {
    std::wostringstream stream;
    if (base == 16) {
      stream << std::hex;
    } else if (base == 8) {
      stream << std::oct;
    } else {
      stream << std::dec;
    }
    stream.width(minimum_width);
    stream.fill(L'0');
    stream << value;
    return ToUpper(stream.str());
  } catch (...) {
    return std::wstring();
  }
}

std::wstring Int64ToString(int64_t value, int radix) {
  wchar_t buffer[34] = {};
  // Checked before the call because the runtime treats a radix outside this range as an invalid
  // parameter, which by default ends the process.
  if (radix < 2 || radix > 36) return std::wstring();
  if (_i64tow_s(value, buffer, 34, radix) != 0) return std::wstring();
  return buffer;
}

int64_t StringToInt64(const std::wstring& text, int radix) {
  // The conversion sets errno only on an error, so an old ERANGE would otherwise be taken for this
  // call's.
  errno = 0;
  int64_t value = _wcstoi64(text.c_str(), nullptr, radix);
  // Decimal text out of range gives 0. In another radix the runtime's clamped value is kept, so
  // sixteen F digits in radix 16 give the largest int64_t. Text after the digits is ignored: 12ab
  // in radix 10 gives 12.
  if (radix == 10 && errno == ERANGE) return 0;
  return value;
}

std::wstring AnsiToWide(const std::string& text) {
  // Byte for byte: each byte becomes the code unit of the same value (stored files rely on it).
  try {
    std::string in = UpToNul(text);
    std::wstring out;
    out.reserve(in.size());
    // The step through unsigned char prevents sign extension: byte 0xE9 must become 0x00E9, not
    // 0xFFE9.
    for (char c : in) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return out;
  } catch (...) {
    return std::wstring();
  }
}

std::string WideToAnsi(const std::wstring& text) {
  try {
    // Units above 0xFF turn into question marks first, so the narrowing below cannot cut a unit
    // down to some unrelated byte.
    std::wstring in = UpToNul(ReplaceNonLatin1(text, L'?'));
    std::string out;
    out.reserve(in.size());
    for (wchar_t c : in) out.push_back(static_cast<char>(static_cast<unsigned char>(c)));
    return out;
  } catch (...) {
    return std::string();
  }
}

std::string WideToUtf8(const std::wstring& text) { return WideToMultiByte(CP_UTF8, text); }
std::wstring Utf8ToWide(const std::string& text) { return MultiByteToWide(CP_UTF8, text); }
std::wstring AcpToWide(const std::string& text) { return MultiByteToWide(CP_ACP, text); }
std::string WideToAcp(const std::wstring& text) { return WideToMultiByte(CP_ACP, text); }

// Works on single code units, so a character stored as a surrogate pair becomes two replacements.
std::wstring ReplaceNonLatin1(const std::wstring& text, wchar_t replacement) {
  try {
    std::wstring out = text;
    for (wchar_t& c : out) {
      if (c > 0x00FF) c = replacement;
    }
    return out;
  } catch (...) {
    return std::wstring();
  }
}

// Counts the bytes before the first NUL, or all of them when there is none, and reports through
// high whether one of those counted has its top bit set. It takes four bytes at a time, then
// finishes byte by byte.
size_t AnsiTextLength(const char* text, size_t size, bool* high) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  uint32_t seen = 0;
  size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    uint32_t word;
    // Copied rather than read through a cast pointer, since the text may start at any address.
    std::memcpy(&word, p + i, 4);
    // The expression is non-zero exactly when one of the four bytes is zero. Leaving before the
    // word is merged keeps bytes behind the NUL out of seen; the byte loop then finds the exact
    // place.
    if (((word - 0x01010101u) & ~word & 0x80808080u) != 0) break;  // a NUL in this word
    seen |= word;
  }
  // Handles the word with the NUL or the last one to three bytes. These land in the lowest byte of
  // seen, which the mask below covers as well.
  for (; i < size && p[i] != 0; ++i) seen |= p[i];
  if (high != nullptr) *high = (seen & 0x80808080u) != 0;
  return i;
}

std::wstring BytesToString(const void* bytes, size_t count, int kind) {
  if (!bytes || count > kMaxBytes) return std::wstring();
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  try {
    switch (kind) {
      case kBytesUtf16: {
        // Three bytes 41 00 42 make one whole unit and an odd byte, and give AB.
        size_t units = count / 2;
        const wchar_t* w = reinterpret_cast<const wchar_t*>(p);
        for (size_t i = 0; i < units; ++i) {
          if (w[i] == L'\0') return std::wstring(w, i);
        }
        // No NUL in range: a trailing odd byte becomes one more code unit (its low half); a zero
        // byte there is the terminator, not a character.
        std::wstring out(w, units);
        if (count % 2 && p[count - 1] != 0) out.push_back(static_cast<wchar_t>(p[count - 1]));
        return out;
      }
      case kBytesAnsi: {
        size_t n = 0;
        while (n < count && p[n] != 0) ++n;
        return AnsiToWide(std::string(reinterpret_cast<const char*>(p), n));
      }
      case kBytesInt32: {
        if (count < 4) return std::wstring();
        // Assembled as little-endian whatever the alignment: 01 02 00 00 gives 513 and FF FF FF FF
        // gives -1. The bytes are widened to unsigned first so that shifting the top one cannot
        // overflow a signed int.
        int32_t v = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
        return FormatString(L"%ld", static_cast<long>(v));
      }
      default:
        return std::wstring();
    }
  } catch (...) {
    return std::wstring();
  }
}

// Compares up to the first NUL only, so strings that differ behind an embedded NUL count as equal.
bool EqualsNoCase(const std::wstring& a, const std::wstring& b) { return _wcsicmp(a.c_str(), b.c_str()) == 0; }

bool ListEqualsNoCase(const StringList& a, const StringList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (!EqualsNoCase(a[i], b[i])) return false;
  }
  return true;
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
  // The size test comes first, so a text shorter than the prefix never matches.
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

ptrdiff_t FindNoCase(const std::wstring& text, const std::wstring& pattern, size_t start) {
  try {
    // Both sides are folded by the same ASCII rule, so other letters must match exactly.
    size_t pos = ToLower(text).find(ToLower(pattern), start);
    return pos == std::wstring::npos ? -1 : static_cast<ptrdiff_t>(pos);
  } catch (...) {
    return -1;
  }
}

// Answers the first match; index is optional and stays untouched when nothing matches.
bool FindInListNoCase(const StringList& list, const std::wstring& text, size_t* index) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (EqualsNoCase(list[i], text)) {
      if (index) *index = i;
      return true;
    }
  }
  return false;
}

bool CharInSet(wchar_t c, const std::wstring& set) { return set.find(c) != std::wstring::npos; }

namespace {

// Shared loop of the exact and the case-blind replacement. The finder takes the current text and a
// start position and answers the position of the next match, or a negative number when there is
// none.
template <typename Finder>
std::wstring ReplaceWith(const std::wstring& text, const std::wstring& pattern, const std::wstring& replacement,
                         Finder find) {
  // An empty pattern would match at every position and the loop would not end.
  if (pattern.empty()) return text;
  try {
    std::wstring out = text;
    size_t pos = 0;
    while (true) {
      ptrdiff_t found = find(out, pos);
      if (found < 0) break;
      out.replace(static_cast<size_t>(found), pattern.size(), replacement);
      // Goes on behind the inserted text, so a replacement that contains the pattern is not
      // replaced again: a to aa turns aba into aabaa and stops.
      pos = static_cast<size_t>(found) + replacement.size();
    }
    return out;
  } catch (...) {
    return std::wstring();
  }
}

}  // namespace

std::wstring ReplaceAll(const std::wstring& text, const std::wstring& pattern, const std::wstring& replacement) {
  return ReplaceWith(text, pattern, replacement, [&](const std::wstring& s, size_t from) -> ptrdiff_t {
    size_t p = s.find(pattern, from);
    return p == std::wstring::npos ? -1 : static_cast<ptrdiff_t>(p);
  });
}

std::wstring ReplaceAllNoCase(const std::wstring& text, const std::wstring& pattern,
                              const std::wstring& replacement) {
  return ReplaceWith(text, pattern, replacement,
                     [&](const std::wstring& s, size_t from) { return FindNoCase(s, pattern, from); });
}

void ReplaceAllInList(StringList& list, const std::wstring& pattern, const std::wstring& replacement) {
  for (std::wstring& item : list) item = ReplaceAllNoCase(item, pattern, replacement);
}

std::wstring ReplaceAllUnescaped(const std::wstring& text, const std::wstring& pattern,
                                 const std::wstring& replacement, wchar_t escape) {
  if (pattern.empty()) return text;
  try {
    std::wstring out = text;
    size_t pos = 0;
    while (pos <= out.size()) {
      size_t found = out.find(pattern, pos);
      if (found == std::wstring::npos) break;
      // A match right after the escape character is left alone, and the escape stays in the text:
      // with a backslash as escape, replacing the comma by a semicolon turns a,b\,c into a;b\,c.
      if (found > 0 && out[found - 1] == escape) {
        pos = found + 1;
        continue;
      }
      out.replace(found, pattern.size(), replacement);
      pos = found + replacement.size();
    }
    return out;
  } catch (...) {
    return std::wstring();
  }
}

std::wstring ReplaceChars(const std::wstring& text, const std::wstring& set, wchar_t replacement) {
  try {
    std::wstring out = text;
    for (wchar_t c : set) {
      // A replacement of 0 means removal: a/b:c with the set /: becomes a_b_c for an underscore,
      // and abc for 0.
      if (replacement != 0) {
        for (wchar_t& u : out) {
          if (u == c) u = replacement;
        }
      } else {
        std::wstring kept;
        kept.reserve(out.size());
        for (wchar_t u : out) {
          if (u != c) kept.push_back(u);
        }
        out.swap(kept);
      }
    }
    return out;
  } catch (...) {
    return std::wstring();
  }
}

std::wstring SwapCharPairs(const std::wstring& text) {
  try {
    std::wstring out = text;
    // The bound leaves the last unit of an odd length in place: 12345 becomes 21435. Swapping
    // twice restores the text.
    for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
    return out;
  } catch (...) {
    return std::wstring();
  }
}

std::wstring TrimLeft(const std::wstring& text) {
  size_t i = 0;
  while (i < text.size() && IsSpaceUnit(text[i])) ++i;
  return text.substr(i);
}

std::wstring TrimRight(const std::wstring& text) {
  size_t n = text.size();
  while (n > 0 && IsSpaceUnit(text[n - 1])) --n;
  return text.substr(0, n);
}

std::wstring Trim(const std::wstring& text) { return TrimLeft(TrimRight(text)); }

std::wstring ToLower(const std::wstring& text) {
  try {
    std::wstring out = text;
    for (wchar_t& c : out) c = LowerUnit(c);
    return out;
  } catch (...) {
    return std::wstring();
  }
}

std::wstring ToUpper(const std::wstring& text) {
  try {
    std::wstring out = text;
    for (wchar_t& c : out) c = UpperUnit(c);
    return out;
  } catch (...) {
    return std::wstring();
  }
}

// Digits only, so a sign or a decimal point answers false. An empty text answers true; a caller
// that needs a number must test for that itself.
bool IsNumeric(const std::wstring& text) {
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
  }
  return true;
}

// Takes both letter cases but no 0x prefix, because x is not a digit; an empty text answers true
// here as well.
bool IsHexadecimal(const std::wstring& text) {
  for (wchar_t c : text) {
    wchar_t u = UpperUnit(c);
    if (!((u >= L'0' && u <= L'9') || (u >= L'A' && u <= L'F'))) return false;
  }
  return true;
}

bool ContainsNonPrintable(const std::string& text) {
  for (char c : text) {
    // As a signed char a byte from 0x80 up is negative, so it counts here together with the
    // control characters, tab and line breaks included.
    if (static_cast<signed char>(c) < 0x20) return true;
  }
  return false;
}

bool ContainsNonLatin1(const std::wstring& text) {
  for (wchar_t c : text) {
    if (c > 0x00FF) return true;
  }
  return false;
}

// Cuts the text at any one of the delimiter characters, except inside quotes, and leaves the quote
// characters in the pieces: a,"b,c",d gives a, "b,c" and d. A quote that is never closed keeps the
// rest of the text in one piece.
StringList SplitString(const std::wstring& text, const std::wstring& delimiters, const std::wstring& quotes,
                       bool keep_empty, const std::wstring& empty_marker) {
  StringList pieces;
  if (delimiters.empty() || text.empty()) return pieces;
  try {
    // One flag for each quote character, since the same character opens and closes. The count is
    // the number of flags set, and a delimiter cuts only when it is zero.
    std::vector<bool> open(quotes.size(), false);
    int open_count = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      wchar_t c = text[i];
      size_t q = quotes.find(c);
      if (q != std::wstring::npos) {
        open_count += open[q] ? -1 : 1;
        open[q] = !open[q];
      }
      if (open_count == 0 && CharInSet(c, delimiters)) {
        if (i > start) {
          pieces.push_back(text.substr(start, i - start));
        } else if (keep_empty) {
          // An empty piece is recorded as the marker: a,,b gives a, the marker and b. Without
          // keep_empty it is dropped.
          pieces.push_back(empty_marker);
        }
        start = i + 1;
      }
    }
    // A delimiter at the very end leaves nothing behind it, so no empty piece is added there, even
    // with keep_empty.
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
  } catch (...) {
    return StringList();
  }
}

StringList SplitStringByChar(const std::wstring& text, wchar_t delimiter, const std::wstring& quotes,
                             bool keep_empty, const std::wstring& empty_marker) {
  return SplitString(text, std::wstring(1, delimiter), quotes, keep_empty, empty_marker);
}

std::wstring JoinStrings(const StringList& list, const std::wstring& separator) {
  try {
    std::wostringstream stream;
    bool any = false;
    for (const std::wstring& item : list) {
      if (any) stream << separator;
      stream << item;
      // Separators start only after a non-empty item has been written: leading empty items vanish,
      // later ones keep their place. An empty item, a, an empty item and b, joined by commas, give
      // a,,b.
      any = any || !item.empty();
    }
    return stream.str();
  } catch (...) {
    return std::wstring();
  }
}

// Reads strings that lie one after another, each with its NUL, up to the first empty one. No
// length is passed, so the block must end with that extra NUL or the loop reads past it.
StringList MultiStringToList(const wchar_t* block) {
  StringList list;
  if (!block) return list;
  try {
    const wchar_t* p = block;
    while (*p != L'\0') {
      size_t n = wcslen(p);
      list.emplace_back(p, n);
      p += n + 1;
    }
  } catch (...) {
    // A partial list is not handed out: the result is complete or empty.
    list.clear();
  }
  return list;
}

StringList BufferToStringList(const containers::ByteBuffer& buffer) { return buffer.Split(L'\0'); }

TokenRows::TokenRows(const StringList& lines, wchar_t separator) : separator_(separator) {
  try {
    lines_ = lines;
    Build();
  } catch (...) {
    // After a failure the object stays usable and simply has no rows.
    rows_.clear();
  }
}

// A line break does not end a row, a separator does: the first token of a later line joins the
// last row, and each other token starts a row. With a comma, the lines a,b and c,d give the rows
// {a}, {b, c} and {d}.
void TokenRows::Build() {
  rows_.clear();
  std::wstring delimiter(1, separator_);
  for (size_t line = 0; line < lines_.size(); ++line) {
    StringList tokens = SplitString(lines_[line], delimiter);
    for (size_t t = 0; t < tokens.size(); ++t) {
      // While no row exists yet, as after empty first lines, the first token has to start one.
      if (line > 0 && t == 0 && !rows_.empty()) {
        rows_.back().push_back(tokens[t]);
      } else {
        rows_.push_back(StringList{tokens[t]});
      }
    }
  }
}

StringList TokenRows::GetRow(size_t index) const {
  if (index >= rows_.size()) return StringList();
  return rows_[index];
}

// Puts the separators back between the rows first to last, both included: the rows {a}, {b, c} and
// {d} give a,b and c,d again. A range outside the rows or in reverse order gives an empty list.
StringList TokenRows::FlattenRows(size_t first, size_t last) const {
  StringList out;
  if (first >= rows_.size() || last >= rows_.size() || first > last) return out;
  try {
    out = rows_[first];
    for (size_t r = first + 1; r <= last; ++r) {
      const StringList& row = rows_[r];
      if (out.empty()) {
        out = row;
        continue;
      }
      out.back() += separator_;
      // Build creates each row with a token in it, so front() has an element to read.
      out.back() += row.front();
      for (size_t t = 1; t < row.size(); ++t) out.push_back(row[t]);
    }
  } catch (...) {
    out.clear();
  }
  return out;
}

}  // namespace utils
