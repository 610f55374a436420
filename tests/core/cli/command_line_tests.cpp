#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/bus/event_subscriptions.h"
#include "core/cli/cli_engine.h"
#include "core/cli/command_line_parser.h"
#include "foundation/text/wide_text.h"
#include "system/process/process_launch.h"

using sdk::core::CLIEngine;
using sdk::core::CommandLineOption;
using sdk::core::CommandLineParser;
using sdk::core::EventSubscriptions;
using sdk::core::TXCLIEngine;

namespace {

using Texts = std::vector<std::wstring>;

const wchar_t kMin[] = L"Minimum number of arguments not hit";
const wchar_t kMax[] = L"Too many arguments";

struct Expected {
  const wchar_t* name;
  bool set;
  Texts values;
  Texts errors;
};

struct ParseCase {
  const char* label;
  Texts arguments;
  std::vector<Expected> options;  // options not listed must be unset, without values or errors
};

CommandLineParser ProductParser() {
  CommandLineParser parser;
  parser.AddOption(L"-minimize", 0, 0, L"-minimize");
  parser.AddOption(L"-autoscan", 0, 0, L"-autoscan");
  parser.AddOption(L"-reportpath", 1, 0, L"-reportpath <path_to_report>");
  parser.AddOption(L"-vtupload", 1, 1, L"-vtupload <yes|no>");
  return parser;
}

void ExpectOptions(const CommandLineParser& parser, const std::vector<Expected>& expected) {
  for (const CommandLineOption& option : parser.Options()) {
    SCOPED_TRACE(utils::WideToAnsi(option.name));
    const Expected* want = nullptr;
    for (const Expected& e : expected) {
      if (option.name == e.name) want = &e;
    }
    const Expected none{option.name.c_str(), false, {}, {}};
    if (want == nullptr) want = &none;
    EXPECT_EQ(option.set, want->set);
    EXPECT_EQ(option.values, want->values);
    EXPECT_EQ(option.errors, want->errors);
    EXPECT_EQ(parser.IsSet(option.name), want->set);
  }
}

// The test program started again as a child with its own command line. The child runs only the
// report test below, which prints one engine's state.
const wchar_t kChildModeVariable[] = L"TX_CLI_CHILD_ENGINE";
const wchar_t kChildFilter[] = L"--gtest_filter=CliEngineChild.Report";

std::vector<std::string> RunChild(const wchar_t* engine, const std::wstring& arguments) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  SetEnvironmentVariableW(kChildModeVariable, engine);
  std::wstring output;
  DWORD error = 0;
  const std::wstring command_line = L"\"" + std::wstring(self) + L"\" " + kChildFilter + L" " + arguments;
  utils::system::ProcessLaunchResult launched = utils::system::LaunchProcess(
      L"", command_line, CREATE_NO_WINDOW, true, true, false, &error, &output, nullptr, nullptr, false, 120);
  SetEnvironmentVariableW(kChildModeVariable, nullptr);
  EXPECT_TRUE(launched.started) << error;
  if (launched.process != nullptr) CloseHandle(launched.process);
  if (launched.thread != nullptr) CloseHandle(launched.thread);
  std::vector<std::string> lines;
  for (const std::wstring& line : utils::SplitString(output, L"\r\n")) {
    if (utils::StartsWith(line, L"CLI|")) lines.push_back(utils::WideToAnsi(line.substr(4)));
  }
  return lines;
}

std::string Joined(const Texts& texts) { return utils::WideToAnsi(utils::JoinStrings(texts, L",")); }

}  // namespace

TEST(CommandLineParserTest, ArgumentsAfterAnOptionAreItsValuesUntilTheNextOption) {
  const ParseCase cases[] = {
      {"nothing given", {}, {}},
      {"arguments before the first option are dropped",
       {L"x", L"-autoscan", L"y"},
       {{L"-autoscan", true, {L"y"}, {kMax}}}},
      {"missing value", {L"-reportpath"}, {{L"-reportpath", true, {}, {kMin}}}},
      {"names match without regard to case", {L"-REPORTPATH", L"abc"}, {{L"-reportpath", true, {L"abc"}, {}}}},
      {"an option ends the previous one even when it still needs a value",
       {L"-reportpath", L"-minimize"},
       {{L"-reportpath", true, {}, {kMin}}, {L"-minimize", true, {}, {}}}},
      {"an option given twice collects both places",
       {L"-reportpath", L"a", L"-reportpath", L"b"},
       {{L"-reportpath", true, {L"a", L"b"}, {kMax}}}},
      {"only the whole name is an option",
       {L"-minimize", L"--autoscan", L"/autoscan", L"-autoscan=1", L"-autoscanx"},
       {{L"-minimize", true, {L"--autoscan", L"/autoscan", L"-autoscan=1", L"-autoscanx"}, {kMax}}}},
      {"extra values up to the maximum", {L"-vtupload", L"yes", L"maybe"}, {{L"-vtupload", true, {L"yes", L"maybe"}, {}}}},
      {"values are not checked against the help text",
       {L"-vtupload", L"perhaps", L"a", L"b"},
       {{L"-vtupload", true, {L"perhaps", L"a", L"b"}, {kMax}}}},
      {"an embedded NUL is no match", {std::wstring(L"-autoscan\0x", 11)}, {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.label);
    CommandLineParser parser = ProductParser();
    parser.Parse(c.arguments);
    ExpectOptions(parser, c.options);
    EXPECT_EQ(parser.RawArguments(), c.arguments);
  }
}

TEST(CommandLineParserTest, ValuesAreReadByNameAndIndex) {
  CommandLineParser parser = ProductParser();
  parser.Parse({L"-reportpath", L"a", L"-reportpath", L"b", L"-minimize"});
  EXPECT_EQ(parser.GetValue(L"-reportpath", 0), L"a");
  EXPECT_EQ(parser.GetValue(L"-ReportPath", 1), L"b");
  EXPECT_EQ(parser.GetValue(L"-reportpath", 2), L"");
  EXPECT_EQ(parser.GetValue(L"-minimize", 0), L"");
  EXPECT_EQ(parser.GetValue(L"-unknown", 0), L"");
  EXPECT_FALSE(parser.IsSet(L"-unknown"));
  EXPECT_EQ(parser.FindOption(L"-unknown"), nullptr);
  EXPECT_EQ(parser.GetRawArguments(), L"-reportpath a -reportpath b -minimize");
}

TEST(CommandLineParserTest, EachParseStartsFromClearedOptions) {
  CommandLineParser parser = ProductParser();
  parser.Parse({L"-reportpath", L"a", L"b", L"-autoscan"});
  parser.Parse({L"-minimize"});
  ExpectOptions(parser, {{L"-minimize", true, {}, {}}});
  EXPECT_EQ(parser.GetRawArguments(), L"-minimize");
  parser.Reset();
  ExpectOptions(parser, {});
}

TEST(CommandLineParserTest, RepeatedNameIsKeptButTheFirstRecordWins) {
  CommandLineParser parser = ProductParser();
  parser.AddOption(L"-reportpath", 1, 0, L"second");
  parser.Parse({L"-reportpath", L"p"});
  ASSERT_EQ(parser.Options().size(), 5u);
  EXPECT_TRUE(parser.Options()[2].set);
  EXPECT_EQ(parser.Options()[2].values, Texts{L"p"});
  EXPECT_FALSE(parser.Options()[4].set);
  EXPECT_TRUE(parser.Options()[4].values.empty());
  EXPECT_EQ(parser.FindOption(L"-reportpath"), &parser.Options()[2]);
}

TEST(CommandLineParserTest, CommandLineTextIsSplitAsTheSystemDoesWithoutTheProgramName) {
  CommandLineParser parser = ProductParser();
  ASSERT_TRUE(parser.ParseCommandLine(L"\"C:\\Program Files\\Tarvex\\tarvex.exe\" -reportpath \"C:\\My Reports\\r.json\" -minimize"));
  EXPECT_EQ(parser.GetValue(L"-reportpath", 0), L"C:\\My Reports\\r.json");
  EXPECT_TRUE(parser.IsSet(L"-minimize"));
  EXPECT_EQ(parser.GetRawArguments(), L"-reportpath C:\\My Reports\\r.json -minimize");

  ASSERT_TRUE(parser.ParseCommandLine(L"tarvex.exe"));
  ExpectOptions(parser, {});
  EXPECT_EQ(parser.GetRawArguments(), L"");
}

TEST(CliEngineTest, EnginesRegisterTheSharedThenTheProductOptions) {
  auto bus = EventSubscriptions::Create();
  const CLIEngine plain(bus);
  const TXCLIEngine product(bus);
  struct Registered {
    const wchar_t* name;
    uint32_t minimum;
    const wchar_t* help;
  };
  const std::vector<Registered> shared = {
      {L"-minimize", 0, L"-minimize"},
      {L"-accept_eula", 0, L"-accept_eula"},
      {L"-reportpath", 1, L"-reportpath <path_to_report>"},
      {L"-reportformat", 1, L"-reportformat <json|txt|html>"},
  };
  std::vector<Registered> all = shared;
  all.insert(all.end(), {
                            {L"-autoscan", 0, L"-autoscan"},
                            {L"-autodelete", 0, L"-autodelete"},
                            {L"-noremove", 0, L"-noremove"},
                            {L"-nodriver", 0, L"-nodriver"},
                            {L"-showlegithooks", 0, L"-showlegithooks"},
                            {L"-pupismalware", 0, L"-pupismalware"},
                            {L"-pumismalware", 0, L"-pumismalware"},
                            {L"-externalrules", 1, L"-externalrules <path_to_yara_file>"},
                            {L"-reportpath", 1, L"-reportpath <path_to_report>"},
                            {L"-reportformat", 1, L"-reportformat <json|txt|html>"},
                            {L"-vtupload", 1, L"-vtupload <yes|no>"},
                        });
  const std::pair<const CLIEngine*, const std::vector<Registered>*> engines[] = {{&plain, &shared}, {&product, &all}};
  for (const auto& engine : engines) {
    const std::vector<CommandLineOption>& options = engine.first->Parser().Options();
    ASSERT_EQ(options.size(), engine.second->size());
    for (size_t i = 0; i < options.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(options[i].name, (*engine.second)[i].name);
      EXPECT_EQ(options[i].minimum, (*engine.second)[i].minimum);
      EXPECT_EQ(options[i].extra, 0u);
      EXPECT_EQ(options[i].help, (*engine.second)[i].help);
    }
    EXPECT_EQ(engine.first->Bus(), bus);
  }
  // This test program's own arguments name no option of the product.
  EXPECT_FALSE(product.IsEulaAcceptedOption());
  for (const CommandLineOption& option : product.Parser().Options()) EXPECT_FALSE(option.set);
}

TEST(CliEngineTest, EnginesReadTheProcessCommandLine) {
  const auto product = RunChild(L"product", L"-autoscan -REPORTPATH \"C:\\my reports\\r.json\" -vtupload often "
                                             L"-reportformat -Accept_EULA");
  EXPECT_EQ(product, (std::vector<std::string>{
                         "-minimize|0||",
                         "-accept_eula|1||",
                         "-reportpath|1|C:\\my reports\\r.json|",
                         "-reportformat|1||Minimum number of arguments not hit",
                         "-autoscan|1||",
                         "-autodelete|0||",
                         "-noremove|0||",
                         "-nodriver|0||",
                         "-showlegithooks|0||",
                         "-pupismalware|0||",
                         "-pumismalware|0||",
                         "-externalrules|0||",
                         "-reportpath|0||",
                         "-reportformat|0||",
                         "-vtupload|1|often|",
                         "eula|1",
                         std::string("raw|") + utils::WideToAnsi(kChildFilter) +
                             " -autoscan -REPORTPATH C:\\my reports\\r.json -vtupload often -reportformat -Accept_EULA",
                     }));

  // Without the product's options "-autoscan" is nobody's value: it comes before any option.
  const auto plain = RunChild(L"plain", L"-autoscan -minimize");
  EXPECT_EQ(plain, (std::vector<std::string>{
                       "-minimize|1||",
                       "-accept_eula|0||",
                       "-reportpath|0||",
                       "-reportformat|0||",
                       "eula|0",
                       std::string("raw|") + utils::WideToAnsi(kChildFilter) + " -autoscan -minimize",
                   }));
}

// Runs only as the child of the test above: prints the engine's records as
// "CLI|name|set|values|errors" lines, then whether the EULA option was given and the raw text.
TEST(CliEngineChild, Report) {
  wchar_t mode[32] = {};
  if (GetEnvironmentVariableW(kChildModeVariable, mode, 32) == 0) GTEST_SKIP() << "child of EnginesReadTheProcessCommandLine";
  auto bus = EventSubscriptions::Create();
  std::unique_ptr<CLIEngine> plain;
  std::unique_ptr<TXCLIEngine> product;
  const CLIEngine* engine = nullptr;
  if (std::wstring(mode) == L"plain") {
    plain.reset(new CLIEngine(bus));
    engine = plain.get();
  } else {
    product.reset(new TXCLIEngine(bus));
    engine = product.get();
  }
  for (const CommandLineOption& option : engine->Parser().Options()) {
    printf("CLI|%s|%d|%s|%s\n", utils::WideToAnsi(option.name).c_str(), option.set ? 1 : 0, Joined(option.values).c_str(),
           Joined(option.errors).c_str());
  }
  printf("CLI|eula|%d\n", engine->IsEulaAcceptedOption() ? 1 : 0);
  printf("CLI|raw|%s\n", utils::WideToAnsi(engine->Parser().GetRawArguments()).c_str());
  fflush(stdout);
}
