/*
 * Checks text conversion, number parsing and formatting, searching, replacing, splitting and
 * joining by feeding literals to free functions and comparing the results exactly. Each test
 * builds its own input and shares no state with the others, so they can run in any order. Many of
 * the expectations fix edge results that callers may depend on: where a NUL ends the text, what
 * empty or null input gives, and what happens to values out of range.
 */
#include "foundation/text/wide_text.h"

#include <gtest/gtest.h>

#include "foundation/buffer/byte_buffer.h"

using namespace utils;

TEST(WideText, NarrowConversionsKeepLatin1AndReplaceTheRest) {
  const std::wstring text = L"a\u00e9\u0416\U0001F600z";
  // Latin-1 byte for byte; every code unit above 0xFF (both surrogate halves) becomes '?'.
  EXPECT_EQ(WideToAnsi(text), std::string("a\xe9??" "?z"));
  EXPECT_EQ(AnsiToWide(std::string("a\xe9z", 3)), L"a\u00e9z");
  // The explicit length carries the NUL into the string; the conversion still ends there and drops
  // the c.
  EXPECT_EQ(AnsiToWide(std::string("ab\0c", 4)), L"ab");
  EXPECT_EQ(WideToAnsi(std::wstring(L"ab\0c", 4)), "ab");
  EXPECT_EQ(ReplaceNonLatin1(text, L'#'), L"a\u00e9###z");
}

TEST(WideText, Utf8RoundTripsEveryCodePoint) {
  const std::wstring text = L"a\u00e9\u0416\U0001F600";
  const std::string utf8 = WideToUtf8(text);
  // Nine bytes: one for a, two each for U+00E9 and U+0416, and four for U+1F600, whose surrogate
  // pair must be joined before encoding.
  EXPECT_EQ(utf8, "a\xc3\xa9\xd0\x96\xf0\x9f\x98\x80");
  EXPECT_EQ(Utf8ToWide(utf8), text);
  EXPECT_EQ(WideToUtf8(std::wstring(L"x\0y", 3)), "x");
  EXPECT_EQ(Utf8ToWide(""), L"");
  // An unpaired surrogate is not silently dropped.
  EXPECT_FALSE(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))).empty());
}

TEST(WideText, CodePageConversionsAtTheExportBoundary) {
  EXPECT_EQ(AcpToWide("C:\\Program Files\\Tarvex"), L"C:\\Program Files\\Tarvex");
  EXPECT_EQ(WideToAcp(L"plain"), "plain");
  // A character the code page cannot hold comes out as '?'.
  EXPECT_EQ(WideToAcp(L"\u4e2d"), "?");
}

TEST(WideText, Numbers) {
  // The third argument is a minimum width filled with zeros: 5 becomes 05 at width 2, while 255 at
  // width 1 keeps both digits.
  EXPECT_EQ(IntToString(171, 16, 2), L"AB");
  EXPECT_EQ(IntToString(5, 16, 2), L"05");
  EXPECT_EQ(IntToString(255, 16, 1), L"FF");
  EXPECT_EQ(IntToString(8, 8, 0), L"10");
  // Radix 7 is not honoured: 42 would be 60 in base 7, but the result is decimal, padded to four
  // digits.
  EXPECT_EQ(IntToString(42, 7, 4), L"0042");
  // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal.
  EXPECT_EQ(Int64ToString(-9223372036854775807LL - 1, 10), L"-9223372036854775808");
  EXPECT_EQ(Int64ToString(255, 16), L"ff");
  EXPECT_EQ(StringToInt64(L"-12345678901", 10), -12345678901LL);
  // Decimal overflow gives 0 in both directions, so it looks the same as a real zero; hexadecimal
  // overflow below stops at the nearest limit instead.
  EXPECT_EQ(StringToInt64(L"99999999999999999999", 10), 0);
  EXPECT_EQ(StringToInt64(L"-99999999999999999999", 10), 0);
  EXPECT_EQ(StringToInt64(L"FFFFFFFFFFFFFFFFFFFF", 16), INT64_MAX);
  EXPECT_EQ(StringToInt64(L"-FFFFFFFFFFFFFFFFFFFF", 16), INT64_MIN);
  EXPECT_EQ(StringToInt64(L"7f", 16), 127);
}

TEST(WideText, Formatting) {
  EXPECT_EQ(FormatString(L"%ls=%ld", L"k", 7L), L"k=7");
  EXPECT_EQ(FormatString(L"%s", L"wide"), L"wide");  // %s in a wide format is wide
  EXPECT_EQ(FormatString(L""), L"");
  EXPECT_EQ(FormatString(nullptr), L"");
  std::wstring long_text(5000, L'x');
  EXPECT_EQ(FormatString(L"%ls", long_text.c_str()), long_text);
}

// An index equal to size means that byte is absent, and the NUL wins when both fall on one
// position. Only a high byte before the NUL counts: size 5, nul 2 and high_at 3 give length 2 and
// no high byte.
TEST(WideText, AnsiTextLengthStopsAtTheFirstNulAndSeesHighBytes) {
  // Every position of a NUL and of a high byte within and across the words scanned.
  for (size_t size = 0; size <= 13; ++size) {
    for (size_t nul = 0; nul <= size; ++nul) {
      for (size_t high_at = 0; high_at <= size; ++high_at) {
        std::string text(size, 'a');
        if (nul < size) text[nul] = '\0';
        if (high_at < size && high_at != nul) text[high_at] = '\x80';
        bool high = false;
        const size_t length = AnsiTextLength(text.data(), text.size(), &high);
        ASSERT_EQ(length, nul) << size << " " << nul << " " << high_at;
        ASSERT_EQ(high, high_at < nul) << size << " " << nul << " " << high_at;
      }
    }
  }
  // Starts as true so that the check below proves the flag is written even for null input.
  bool high = true;
  EXPECT_EQ(AnsiTextLength(nullptr, 0, &high), 0u);
  EXPECT_FALSE(high);
  EXPECT_EQ(AnsiTextLength("\xFF\x7F", 2, nullptr), 2u);
}

TEST(WideText, BytesToStringKinds) {
  struct Case {
    const char* bytes;
    // Kept beside the pointer because the bytes may contain NULs, so their length cannot be
    // measured.
    size_t count;
    int kind;
    std::wstring expected;
  };
  // The Int32 bytes are little-endian: fe ff ff ff is 0xFFFFFFFE, or -2, and three bytes are too
  // few. The count 0x6400001 goes far beyond its literal, so it has to be refused before the bytes
  // are read.
  const Case cases[] = {
      {"h\0i\0\0\0", 6, kBytesUtf16, L"hi"},
      {"a\0b", 3, kBytesUtf16, L"ab"},     // no NUL unit: the odd byte becomes a unit
      {"a\0\0", 3, kBytesUtf16, L"a"},    // an odd zero byte ends the text, it adds no unit
      {"a\0b\0", 4, kBytesUtf16, L"ab"},  // no NUL at all: the whole range
      {"x", 1, kBytesUtf16, L"x"},
      {"xy\0z", 4, kBytesAnsi, L"xy"},
      {"\xfe\xff\xff\xff", 4, kBytesInt32, L"-2"},
      {"\xfe\xff\xff", 3, kBytesInt32, L""},
      {nullptr, 3, kBytesAnsi, L""},
      {"x", 0x6400001, kBytesAnsi, L""},
      {"x", 1, 9, L""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BytesToString(c.bytes, c.count, c.kind), c.expected) << c.kind << " " << c.count;
  }
}

TEST(WideText, ComparisonAndSearch) {
  EXPECT_TRUE(EqualsNoCase(L"Explorer.EXE", L"explorer.exe"));
  EXPECT_FALSE(EqualsNoCase(L"a", L"ab"));
  EXPECT_TRUE(ListEqualsNoCase({L"A", L"b"}, {L"a", L"B"}));
  EXPECT_FALSE(ListEqualsNoCase({L"A"}, {L"a", L"B"}));
  EXPECT_TRUE(StartsWith(L"abc", L"ab"));
  EXPECT_FALSE(StartsWith(L"abc", L"AB"));
  EXPECT_TRUE(StartsWithNoCase(L"abc", L"AB"));
  EXPECT_FALSE(StartsWithNoCase(L"a", L"ab"));
  EXPECT_EQ(FindNoCase(L"xxABcab", L"ab", 0), 2);
  // The search starts at 3, past the match at 2, yet the answer 5 still counts from the start of
  // the text.
  EXPECT_EQ(FindNoCase(L"xxABcab", L"ab", 3), 5);
  EXPECT_EQ(FindNoCase(L"xx", L"ab", 0), -1);
  size_t index = 99;
  EXPECT_TRUE(FindInListNoCase({L"one", L"TWO"}, L"two", &index));
  EXPECT_EQ(index, 1u);
  EXPECT_FALSE(FindInListNoCase({L"one"}, L"two", &index));
  EXPECT_TRUE(CharInSet(L';', L",;"));
}

TEST(WideText, Replacement) {
  // Inserted text is not searched again; otherwise replacing a with aa would never end.
  EXPECT_EQ(ReplaceAll(L"aaa", L"a", L"aa"), L"aaaaaa");
  EXPECT_EQ(ReplaceAll(L"abc", L"", L"x"), L"abc");
  EXPECT_EQ(ReplaceAllNoCase(L"A-a", L"a", L"b"), L"b-b");
  // The semicolon after the backslash stays, and so does the backslash itself.
  EXPECT_EQ(ReplaceAllUnescaped(L"a;b\\;c", L";", L"|", L'\\'), L"a|b\\;c");
  EXPECT_EQ(ReplaceAllUnescaped(L"abc", L"", L"|", L'\\'), L"abc");
  StringList list{L"Xa", L"bx"};
  // Ignores case although its name does not say so: the capital X is replaced too.
  ReplaceAllInList(list, L"x", L"-");
  EXPECT_EQ(list, (StringList{L"-a", L"b-"}));
  EXPECT_EQ(ReplaceChars(L"a/b\\c", L"/\\", L'_'), L"a_b_c");
  // A zero replacement deletes the characters instead of storing NULs.
  EXPECT_EQ(ReplaceChars(L"a/b\\c", L"/\\", 0), L"abc");
  EXPECT_EQ(SwapCharPairs(L"badce"), L"abcde");
  EXPECT_EQ(Trim(L"\t a b \r\n"), L"a b");
  EXPECT_EQ(TrimLeft(L"  a "), L"a ");
  EXPECT_EQ(TrimRight(L"  a "), L"  a");
  EXPECT_EQ(ToLower(L"AbC\u00c9"), L"abc\u00c9");  // only ASCII letters change case
  EXPECT_EQ(ToUpper(L"aBc\u00e9"), L"ABC\u00e9");
}

TEST(WideText, CharacterClasses) {
  // Empty text passes both digit checks, so a caller that needs at least one digit must test for
  // that separately.
  EXPECT_TRUE(IsNumeric(L""));
  EXPECT_TRUE(IsNumeric(L"0123"));
  EXPECT_FALSE(IsNumeric(L"12a"));
  EXPECT_TRUE(IsHexadecimal(L""));
  EXPECT_TRUE(IsHexadecimal(L"09afAF"));
  EXPECT_FALSE(IsHexadecimal(L"0g"));
  EXPECT_FALSE(ContainsNonPrintable(""));
  EXPECT_TRUE(ContainsNonPrintable("a\tb"));
  EXPECT_TRUE(ContainsNonPrintable("a\x80"));
  EXPECT_FALSE(ContainsNonPrintable("plain text"));
  EXPECT_FALSE(ContainsNonLatin1(L""));
  EXPECT_FALSE(ContainsNonLatin1(L"\u00ff"));
  EXPECT_TRUE(ContainsNonLatin1(L"\u0100"));
}

TEST(WideText, SplitString) {
  struct Case {
    std::wstring text;
    std::wstring quotes;
    bool keep_empty;
    StringList expected;
  };
  // With keep_empty, a leading or inner gap yields the marker text, but a trailing one yields
  // nothing: the last comma of ",a," adds no entry.
  const Case cases[] = {
      {L"a,,b", L"", false, {L"a", L"b"}},
      {L"a,,b", L"", true, {L"a", L"{{EMPTY}}", L"b"}},
      {L",a,", L"", false, {L"a"}},
      {L",a,", L"", true, {L"{{EMPTY}}", L"a"}},
      {L"", L"", true, {}},
      {L"abc", L"", false, {L"abc"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitString(c.text, L",", c.quotes, c.keep_empty), c.expected) << c.text.c_str();
  }
  // A delimiter between quotes does not split, and the quotes remain in the piece.
  EXPECT_EQ(SplitString(L"x \"y z\" w", L" ", L"\""), (StringList{L"x", L"\"y z\"", L"w"}));
  EXPECT_EQ(SplitString(L"a b", L""), StringList{});
  EXPECT_EQ(SplitStringByChar(L"a;b", L';'), (StringList{L"a", L"b"}));
  EXPECT_EQ(SplitString(L"a,b", L",", L"", true, L"<e>"), (StringList{L"a", L"b"}));
}

TEST(WideText, JoinAndMultiStrings) {
  // A leading empty item leaves no separator, while an inner one does, so splitting the result
  // cannot always restore the list.
  EXPECT_EQ(JoinStrings({L"", L"a"}, L","), L"a");
  EXPECT_EQ(JoinStrings({L"a", L"", L"b"}, L","), L"a,,b");
  EXPECT_EQ(JoinStrings({}, L","), L"");
  const wchar_t block[] = L"one\0two\0\0";
  EXPECT_EQ(MultiStringToList(block), (StringList{L"one", L"two"}));
  EXPECT_EQ(MultiStringToList(L""), StringList{});
  const wchar_t units[] = {L'a', 0, L'b', 0, 0};
  // The size is in bytes. Unlike MultiStringToList, the closing NUL here adds an empty last entry.
  EXPECT_EQ(BufferToStringList(containers::ByteBuffer(units, sizeof units)), (StringList{L"a", L"b", L""}));
}

TEST(WideText, TokenRows) {
  // A separator inside an item ends the current row: A closes row 0, B opens row 1, C joins it, D
  // closes it and E starts row 2.
  TokenRows rows({L"A\\B", L"C", L"D\\E"}, L'\\');
  ASSERT_EQ(rows.RowCount(), 3u);
  EXPECT_EQ(rows.GetRow(0), (StringList{L"A"}));
  EXPECT_EQ(rows.GetRow(1), (StringList{L"B", L"C", L"D"}));
  EXPECT_EQ(rows.GetRow(2), (StringList{L"E"}));
  EXPECT_EQ(rows.GetRow(3), StringList{});
  // Both row numbers are inclusive. The break between rows 1 and 2 is undone by joining D and E
  // with the separator again.
  EXPECT_EQ(rows.FlattenRows(1, 2), (StringList{L"B", L"C", L"D\\E"}));
  EXPECT_EQ(rows.FlattenRows(0, 2), (StringList{L"A\\B", L"C", L"D\\E"}));
  EXPECT_EQ(rows.FlattenRows(2, 1), StringList{});
  // A last row beyond the end gives an empty list; the range is not shortened to fit.
  EXPECT_EQ(rows.FlattenRows(0, 3), StringList{});
}
