#include "foundation/regex/regex_pattern.h"

#include <gtest/gtest.h>

#include <string>

using utils::EscapeRegex;
using utils::RegexPattern;
using utils::WildcardToRegex;

namespace {

// Short texts only: the engine's matcher recurses per character.
bool Search(const RegexPattern& pattern, const std::wstring& text) {
  return pattern.IsCompiled() &&
         std::regex_search(text, pattern.GetExpression(), RegexPattern::ToEngineMatch(pattern.GetMatchOptions()));
}

TEST(RegexTextTest, EscapeRegexEscapesUnescapedMetacharactersOnly) {
  EXPECT_EQ(L"a\\.b", EscapeRegex(L"a.b", L'\\'));
  EXPECT_EQ(L"a\\.b", EscapeRegex(L"a\\.b", L'\\'));
  EXPECT_EQ(L"\\^\\$\\.\\*\\+\\?\\(\\)\\[\\]\\{\\}\\|", EscapeRegex(L"^$.*+?()[]{}|", L'\\'));
  EXPECT_EQ(L"plain\\text", EscapeRegex(L"plain\\text", L'\\'));
  // Any escape code unit; it is never escaped itself.
  EXPECT_EQ(L"a%.b%c", EscapeRegex(L"a.b%c", L'%'));
  EXPECT_EQ(L"", EscapeRegex(L"", L'\\'));
}

TEST(RegexTextTest, WildcardToRegex) {
  EXPECT_EQ(L".*\\.txt", WildcardToRegex(L"*.txt"));
  EXPECT_EQ(L"a.{1}c", WildcardToRegex(L"a?c"));
  EXPECT_EQ(L"file\\(1\\).{1}\\.log", WildcardToRegex(L"file(1)?.log"));
  EXPECT_EQ(L"\\[x\\]\\+", WildcardToRegex(L"[x]+"));
}

TEST(RegexPatternTest, ModesSetOptionsAndWildcardsStoreTheConvertedExpression) {
  RegexPattern plain(L"ab+c", RegexPattern::kModeRegex);
  EXPECT_TRUE(plain.IsCompiled());
  EXPECT_EQ(0x701, plain.GetSyntaxOptions());
  EXPECT_EQ(0x40, plain.GetMatchOptions());
  EXPECT_EQ(L"ab+c", plain.GetPattern());

  RegexPattern wildcard(L"*.txt", RegexPattern::kModeWildcard);
  EXPECT_TRUE(wildcard.IsCompiled());
  EXPECT_EQ(0x701, wildcard.GetSyntaxOptions());
  EXPECT_EQ(0x40, wildcard.GetMatchOptions());
  EXPECT_EQ(L".*\\.txt", wildcard.GetPattern());

  RegexPattern groups(L"(a)(b)", RegexPattern::kModeRegexWithGroups);
  EXPECT_TRUE(groups.IsCompiled());
  EXPECT_EQ(0x501, groups.GetSyntaxOptions());
  EXPECT_EQ(0, groups.GetMatchOptions());
  std::wsmatch match;
  std::wstring text = L"xxAB";
  ASSERT_TRUE(std::regex_search(text, match, groups.GetExpression()));
  EXPECT_EQ(3u, match.size());
  EXPECT_EQ(L"A", match[1].str());
}

TEST(RegexPatternTest, OptionsReachTheEngineByName) {
  namespace rc = std::regex_constants;
  EXPECT_EQ(rc::ECMAScript | rc::icase | rc::nosubs | rc::optimize, RegexPattern::ToEngineSyntax(0x701));
  EXPECT_EQ(rc::ECMAScript | rc::icase | rc::optimize, RegexPattern::ToEngineSyntax(0x501));
  EXPECT_EQ(rc::match_continuous, RegexPattern::ToEngineMatch(0x40));
  EXPECT_EQ(rc::match_default, RegexPattern::ToEngineMatch(0));

  // Case-insensitive; modes 0 and 1 match only from the start of the text.
  RegexPattern wildcard(L"*.TXT", RegexPattern::kModeWildcard);
  EXPECT_TRUE(Search(wildcard, L"notes.txt"));
  EXPECT_FALSE(Search(wildcard, L"notes.log"));
  RegexPattern anchored(L"b", RegexPattern::kModeRegex);
  EXPECT_FALSE(Search(anchored, L"abc"));
  EXPECT_TRUE(Search(anchored, L"Bcd"));
  RegexPattern anywhere(L"b", RegexPattern::kModeRegexWithGroups);
  EXPECT_TRUE(Search(anywhere, L"aBc"));
  RegexPattern one(L"a?c", RegexPattern::kModeWildcard);
  EXPECT_TRUE(Search(one, L"abc"));
  EXPECT_FALSE(Search(one, L"ac"));
  RegexPattern literal(L"file(1).log", RegexPattern::kModeWildcard);
  EXPECT_TRUE(Search(literal, L"FILE(1).LOG"));
  EXPECT_FALSE(Search(literal, L"file1.log"));
}

TEST(RegexPatternTest, RejectedExpressionLeavesAnUncompiledObject) {
  RegexPattern broken(L"[a-", RegexPattern::kModeRegex);
  EXPECT_FALSE(broken.IsCompiled());
  EXPECT_EQ(L"[a-", broken.GetPattern());
  EXPECT_FALSE(Search(broken, L"a"));
  RegexPattern group(L"(ab", RegexPattern::kModeRegexWithGroups);
  EXPECT_FALSE(group.IsCompiled());
}

TEST(RegexPatternTest, LoadTimePatternsCompileAndMatchWhatTheyName) {
  struct Case {
    const RegexPattern& pattern;
    const wchar_t* name;
    const wchar_t* good;
    const wchar_t* bad;
  };
  const Case cases[] = {
      {utils::FileNamePattern, L"file name", L"my report-1.TXT", L".txt"},
      {utils::GuidPattern, L"guid", L"{3F2504E0-4F89-11D3-9A0C-0305E82C3301}", L"3F2504E0-4F89-11D3"},
      {utils::Ipv4Pattern, L"ipv4", L"192.168.255.10", L"300.1.1.1"},
      {utils::RegistryPathPattern, L"registry path", L"HKEY_LOCAL_MACHINE\\Software\\Tarvex", L"HKLM/Software"},
      {utils::UrlPattern, L"url", L"https://updates.example.com/api/?action=read", L"ftp://example.com"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(c.pattern.IsCompiled()) << c.name;
    EXPECT_EQ(RegexPattern::kModeRegex, c.pattern.GetMode()) << c.name;
    EXPECT_TRUE(Search(c.pattern, c.good)) << c.name;
    EXPECT_FALSE(Search(c.pattern, c.bad)) << c.name;
  }
  EXPECT_EQ(L"(HK(CU|LM|R|EY_LOCAL_MACHINE|EY_CURRENT_USER|EY_ROOT)|(SOFTWARE|SYSTEM))\\\\.+",
            utils::RegistryPathPattern.GetPattern());
}

}  // namespace
