/*
 * Splits a command line with the system's own rules, then sorts the pieces in one pass over the
 * registered options, which hold both the definitions and the results of the last parse. Options
 * must therefore be registered before parsing; adding one later does not revisit earlier
 * arguments. Lookups only read what that pass left behind.
 */
#include "core/cli/command_line_parser.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <utility>

#include "foundation/text/wide_text.h"

namespace sdk {
namespace core {

namespace {

// Whole-text comparison without regard to case; the length test keeps a name with an embedded
// NUL from matching its prefix.
bool SameName(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && _wcsicmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

void CommandLineParser::AddOption(const std::wstring& name, uint32_t minimum, uint32_t extra,
                                  const std::wstring& help) {
  try {
    CommandLineOption option;
    option.name = name;
    option.minimum = minimum;
    option.extra = extra;
    option.help = help;
    // Growing the vector can move every record, so a pointer obtained from FindOption must not be
    // kept across this call.
    options_.push_back(std::move(option));
  } catch (...) {
  }
}

void CommandLineParser::ParseProcessCommandLine() { ParseCommandLine(GetCommandLineW()); }

bool CommandLineParser::ParseCommandLine(const std::wstring& command_line) {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(command_line.c_str(), &count);
  if (argv == nullptr) return false;
  bool parsed = false;
  try {
    std::vector<std::wstring> arguments;
    // Index 0 is the program name. An empty command line makes the system return just the
    // program's path, so Parse then gets no arguments and clears the old results.
    for (int i = 1; i < count; ++i) {
      if (argv[i] != nullptr) arguments.emplace_back(argv[i]);
    }
    Parse(arguments);
    parsed = true;
  } catch (...) {
  }
  // The array and its strings are one block, freed here even after an exception; the arguments
  // were copied out before.
  LocalFree(argv);
  return parsed;
}

void CommandLineParser::Parse(const std::vector<std::wstring>& arguments) {
  Reset();
  try {
    raw_arguments_ = arguments;
    // Points into options_, which does not grow during the pass, so it stays valid.
    CommandLineOption* current = nullptr;
    for (const std::wstring& argument : arguments) {
      if (CommandLineOption* option = FindOption(argument)) {
        // An option given twice collects the values of both places.
        option->set = true;
        current = option;
      } else if (current != nullptr) {
        current->values.push_back(argument);
      }
    }
    for (CommandLineOption& option : options_) {
      if (!option.set) continue;
      const uint64_t count = option.values.size();
      if (count < option.minimum) option.errors.emplace_back(kMinimumError);
      // The sum is taken in 64 bits so a huge extra cannot wrap. With minimum 1 and extra 0, two
      // values give 1 < 2 and an error; the option stays set.
      if (static_cast<uint64_t>(option.minimum) + option.extra < count) option.errors.emplace_back(kMaximumError);
    }
  } catch (...) {
  }
}

CommandLineOption* CommandLineParser::FindOption(const std::wstring& name) {
  for (CommandLineOption& option : options_) {
    if (SameName(option.name, name)) return &option;
  }
  return nullptr;
}

const CommandLineOption* CommandLineParser::FindOption(const std::wstring& name) const {
  for (const CommandLineOption& option : options_) {
    if (SameName(option.name, name)) return &option;
  }
  return nullptr;
}

bool CommandLineParser::IsSet(const std::wstring& name) const {
  for (const CommandLineOption& option : options_) {
    if (option.set && SameName(option.name, name)) return true;
  }
  return false;
}

std::wstring CommandLineParser::GetValue(const std::wstring& name, uint32_t index) const {
  for (const CommandLineOption& option : options_) {
    if (option.values.size() > index && SameName(option.name, name)) return option.values[index];
  }
  return std::wstring();
}

std::wstring CommandLineParser::GetRawArguments() const { return utils::JoinStrings(raw_arguments_, L" "); }

// Registrations and the raw arguments survive this; only Parse replaces the latter.
void CommandLineParser::Reset() {
  for (CommandLineOption& option : options_) {
    option.set = false;
    option.values.clear();
    option.errors.clear();
  }
}

}  // namespace core
}  // namespace sdk
