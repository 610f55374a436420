#pragma once
// Turns a command line into registered options and their values. An argument is an option when
// it equals a registered name as a whole, case aside ("-REPORTPATH" is "-reportpath"; "--x",
// "/x" or "-x=1" are plain values). Every argument after an option, up to the next option, is a
// value of that option; arguments before the first option are dropped. A count of values outside
// an option's limits leaves an error text in its record; nothing is printed.

#include <cstdint>
#include <string>
#include <vector>

namespace sdk {
namespace core {

struct CommandLineOption {
  bool set = false;  // found by the last parse
  std::wstring name;  // including its leading "-"
  std::vector<std::wstring> values;  // in command-line order
  uint32_t minimum = 0;  // values needed
  uint32_t extra = 0;    // values allowed beyond the minimum
  std::vector<std::wstring> errors;  // of the last parse
  std::wstring help;  // usage, such as "-reportpath <path_to_report>"
};

class CommandLineParser {
 public:
  static constexpr const wchar_t* kMinimumError = L"Minimum number of arguments not hit";
  static constexpr const wchar_t* kMaximumError = L"Too many arguments";

  // A second option of a name already registered is kept, but lookups always find the first.
  void AddOption(const std::wstring& name, uint32_t minimum, uint32_t extra, const std::wstring& help);

  // Parses the process's own command line (the program name left out). When the system cannot
  // split it, the previous state stays.
  void ParseProcessCommandLine();
  // The same for a whole command line text, split as the system splits process command lines.
  // False (previous state kept) when the split fails.
  bool ParseCommandLine(const std::wstring& command_line);
  // Parses arguments that exclude the program name; every earlier result is cleared first.
  void Parse(const std::vector<std::wstring>& arguments);

  // The first option of that name (case aside), or null.
  CommandLineOption* FindOption(const std::wstring& name);
  const CommandLineOption* FindOption(const std::wstring& name) const;
  bool IsSet(const std::wstring& name) const;
  // The value at the index of the first option of that name that has that many values; "" when
  // there is none.
  std::wstring GetValue(const std::wstring& name, uint32_t index) const;
  // The arguments of the last parse joined with single blanks, without quoting.
  std::wstring GetRawArguments() const;
  // Every option unset, without values or errors.
  void Reset();

  const std::vector<CommandLineOption>& Options() const { return options_; }
  const std::vector<std::wstring>& RawArguments() const { return raw_arguments_; }

 private:
  std::vector<CommandLineOption> options_;
  std::vector<std::wstring> raw_arguments_;
};

}  // namespace core
}  // namespace sdk
