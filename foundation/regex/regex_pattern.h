#pragma once
// Compiled wide regular expressions (ECMAScript grammar, case-insensitive), made from a regular
// expression or from a file-name wildcard, and the process-wide patterns built at load.

#include <cstdint>
#include <regex>
#include <string>

namespace utils {

class RegexPattern {
 public:
  enum Mode : int32_t {
    kModeRegex = 0,
    kModeWildcard = 1,
    kModeRegexWithGroups = 2,
  };

  // Option words as this library stores them. They are this library's own numbers and are
  // turned into the engine's flags bit by bit, by name: the engine's numeric values differ
  // between standard libraries.
  static constexpr int32_t kSyntaxEcmaScript = 0x1;
  static constexpr int32_t kSyntaxIgnoreCase = 0x100;
  static constexpr int32_t kSyntaxNoSubExpressions = 0x200;
  static constexpr int32_t kSyntaxOptimize = 0x400;
  static constexpr int32_t kMatchDefault = 0;
  static constexpr int32_t kMatchContinuous = 0x40;

  // Never throws: a pattern the engine rejects leaves an object with IsCompiled() false.
  RegexPattern(const std::wstring& pattern, int32_t mode);
  ~RegexPattern();
  RegexPattern(const RegexPattern&) = delete;
  RegexPattern& operator=(const RegexPattern&) = delete;

  // Sets the options for the mode, converts a wildcard and compiles; true on success.
  bool Compile();

  const std::wstring& GetPattern() const { return pattern_; }
  int32_t GetSyntaxOptions() const { return syntax_options_; }
  int32_t GetMatchOptions() const { return match_options_; }
  int32_t GetMode() const { return mode_; }
  bool IsCompiled() const { return compiled_; }
  // The compiled expression, to be used with ToEngineMatch(GetMatchOptions()). The engine's
  // matcher recurses once per character of text: long texts exhaust a thread's stack.
  const std::wregex& GetExpression() const { return expression_; }

  static std::regex_constants::syntax_option_type ToEngineSyntax(int32_t options);
  static std::regex_constants::match_flag_type ToEngineMatch(int32_t options);

 private:
  std::wstring pattern_;
  int32_t syntax_options_ = 0;
  int32_t match_options_ = 0;
  std::wregex expression_;
  bool compiled_ = false;
  int32_t mode_ = kModeRegex;
};

// Puts the escape code unit before every metacharacter of "^$.*+?()[]{}|" that does not already
// follow one. The escape code unit itself is left as it is.
std::wstring EscapeRegex(const std::wstring& text, wchar_t escape);
// A wildcard as a regular expression: "?" stands for exactly one character, "*" for any run,
// every other metacharacter matches itself.
std::wstring WildcardToRegex(const std::wstring& pattern);

// Built at load in this order, destroyed in reverse at unload; read-only in between.
extern const RegexPattern FileNamePattern;
extern const RegexPattern GuidPattern;
extern const RegexPattern Ipv4Pattern;
extern const RegexPattern RegistryPathPattern;
extern const RegexPattern UrlPattern;

}  // namespace utils
