#include "foundation/regex/regex_pattern.h"

#include "foundation/text/wide_text.h"

namespace utils {

namespace rc = std::regex_constants;

RegexPattern::RegexPattern(const std::wstring& pattern, int32_t mode) : mode_(mode) {
  // Also built during load, where nothing may escape a constructor.
  try {
    pattern_ = pattern;
  } catch (...) {
    return;
  }
  Compile();
}

RegexPattern::~RegexPattern() = default;

bool RegexPattern::Compile() {
  if (mode_ == kModeRegexWithGroups) {
    syntax_options_ = kSyntaxEcmaScript | kSyntaxIgnoreCase | kSyntaxOptimize;
    match_options_ = kMatchDefault;
  } else {
    // Plain expressions and wildcards; modes the library does not use are taken as plain.
    syntax_options_ = kSyntaxEcmaScript | kSyntaxIgnoreCase | kSyntaxNoSubExpressions | kSyntaxOptimize;
    match_options_ = kMatchContinuous;
  }
  compiled_ = false;
  try {
    if (mode_ == kModeWildcard) pattern_ = WildcardToRegex(pattern_);
    expression_.assign(pattern_, ToEngineSyntax(syntax_options_));
    compiled_ = true;
  } catch (...) {
    // A rejected expression (or no memory for it): the object stays usable, not compiled.
  }
  return compiled_;
}

rc::syntax_option_type RegexPattern::ToEngineSyntax(int32_t options) {
  rc::syntax_option_type flags = rc::syntax_option_type();
  if (options & kSyntaxEcmaScript) flags |= rc::ECMAScript;
  if (options & kSyntaxIgnoreCase) flags |= rc::icase;
  if (options & kSyntaxNoSubExpressions) flags |= rc::nosubs;
  if (options & kSyntaxOptimize) flags |= rc::optimize;
  return flags;
}

rc::match_flag_type RegexPattern::ToEngineMatch(int32_t options) {
  rc::match_flag_type flags = rc::match_default;
  if (options & kMatchContinuous) flags |= rc::match_continuous;
  return flags;
}

std::wstring EscapeRegex(const std::wstring& text, wchar_t escape) {
  static const wchar_t kMetacharacters[] = L"^$.*+?()[]{}|";
  std::wstring out = text;
  const std::wstring prefix(1, escape);
  for (const wchar_t* c = kMetacharacters; *c != L'\0'; ++c) {
    const std::wstring meta(1, *c);
    out = ReplaceAllUnescaped(out, meta, prefix + meta, escape);
  }
  return out;
}

std::wstring WildcardToRegex(const std::wstring& pattern) {
  std::wstring out = EscapeRegex(pattern, L'\\');
  out = ReplaceAll(out, L"\\?", L".{1}");
  out = ReplaceAll(out, L"\\*", L".*");
  return out;
}

// Load-time patterns, in definition order.
const RegexPattern FileNamePattern(L"[\\w,\\s-]+\\.[A-Za-z]{3}", RegexPattern::kModeRegex);
const RegexPattern GuidPattern(L"\\{?[A-F0-9]{8}-[A-F0-9]{4}-[A-F0-9]{4}-[A-F0-9]{4}-[A-F0-9]{12}\\}?",
                               RegexPattern::kModeRegex);
const RegexPattern Ipv4Pattern(
    L"(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)",
    RegexPattern::kModeRegex);
const RegexPattern RegistryPathPattern(L"(HK(CU|LM|R|EY_LOCAL_MACHINE|EY_CURRENT_USER|EY_ROOT)|(SOFTWARE|SYSTEM))\\\\.+",
                                       RegexPattern::kModeRegex);
const RegexPattern UrlPattern(L"(https?:\\/\\/|www\\.)([0-9a-z\\.-]+)\\.([a-z\\.]{2,6})(\\/[a-z0-9_\\.~\\-\\?=]*)*",
                              RegexPattern::kModeRegex);

}  // namespace utils
