#include "core/online/updater.h"

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bus/program_config.h"
#include "foundation/text/wide_text.h"
#include "online_test_support.h"
#include "system/process/process_launch.h"
#include "tests/support/test_files.h"

using sdk::core::ProgramConfig;
using sdk::core::Updater;

namespace {

const char kLaunchLine[] = "[Updater::LaunchUpdate::Client] Starting software update (";

std::wstring TestDirectory() {
  wchar_t path[MAX_PATH] = L"";
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring text(path, length);
  return text.substr(0, text.find_last_of(L'\\') + 1);
}

ProgramConfig MakeProgram() {
  ProgramConfig program;
  program.program_name.Set(L"TarvexDLL");
  program.program_version.Set(L"4.0.0.0");
  program.internal_name.Set(L"tarvexdll");
  program.installation.directory.Set(L"C:\\Program Files\\Tarvex");
  program.allowed_types.Set({L"exe", L"dll"});
  program.updater_disabled.Set(false);
  return program;
}

class UpdaterTest : public online_test::OnlineTest {
 protected:
  void TearDown() override {
    // The stand-in may still be on its way out after writing its record.
    std::wstring updater = dir_ + L"\\Updater.exe";
    for (int i = 0; i < 100 && GetFileAttributesW(updater.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) {
      if (DeleteFileW(updater.c_str())) break;
      Sleep(100);
    }
    OnlineTest::TearDown();
  }

  // Puts the stand-in updater into the scratch folder as "Updater.exe".
  bool InstallStandIn() {
    std::wstring source = TestDirectory() + L"fake_updater.exe";
    return CopyFileW(source.c_str(), (dir_ + L"\\Updater.exe").c_str(), FALSE) != FALSE;
  }

  // The stand-in's record: the raw command line, then its arguments; empty when it never came.
  std::vector<std::string> WaitForRecord(DWORD milliseconds) {
    std::wstring record = dir_ + L"\\updater_record.txt";
    for (DWORD waited = 0; waited <= milliseconds; waited += 100) {
      if (GetFileAttributesW(record.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return online_test::Lines(txtest::ReadBytes(record, ""));
      }
      Sleep(100);
    }
    return {};
  }

  std::wstring FakeImage() const { return dir_ + L"\\host.exe"; }
};

TEST_F(UpdaterTest, QuoteArgumentKeepsEveryValueOneArgument) {
  struct Case {
    std::wstring value;
    std::wstring quoted;
  } cases[] = {
      {L"plain", L"\"plain\""},
      {L"", L"\"\""},
      {L"C:\\Program Files\\Tarvex", L"\"C:\\Program Files\\Tarvex\""},
      // A final backslash would otherwise escape the closing quote.
      {L"C:\\Tarvex\\", L"\"C:\\Tarvex\\\\\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
      {L"\\\\server\\share", L"\"\\\\server\\share\""},
  };
  for (const Case& item : cases) {
    std::wstring quoted;
    ASSERT_TRUE(Updater::QuoteArgument(item.value, &quoted)) << utils::WideToAnsi(item.value);
    EXPECT_EQ(quoted, item.quoted) << utils::WideToAnsi(item.value);
  }
  std::wstring quoted = L"unchanged";
  EXPECT_FALSE(Updater::QuoteArgument(std::wstring(L"a\0b", 3), &quoted));
  EXPECT_EQ(quoted, L"unchanged");
}

TEST_F(UpdaterTest, CommandLineHasTheSwitchesInOrderAndRestartLast) {
  ProgramConfig program = MakeProgram();
  Updater updater(&program, std::weak_ptr<sdk::core::SDKConfig>(), nullptr);
  const std::wstring base =
      L"-install_path \"C:\\Program Files\\Tarvex\" -allowed_types \"exe;dll\" -product \"tarvexdll\" "
      L"-update_target \"C:\\bin\\host.exe\" -arch \"x86\"";
  std::wstring line;
  ASSERT_TRUE(updater.BuildCommandLine(false, L"C:\\bin\\host.exe", &line));
  EXPECT_EQ(line, base);
  ASSERT_TRUE(updater.BuildCommandLine(true, L"C:\\bin\\host.exe", &line));
  EXPECT_EQ(line, base + L" -restart -params \"\"");

  program.allowed_types.Set({});
  ASSERT_TRUE(updater.BuildCommandLine(false, L"C:\\bin\\host.exe", &line));
  EXPECT_NE(line.find(L"-allowed_types \"\" -product"), std::wstring::npos);

  program.internal_name.Set(std::wstring(L"tarvex\0dll", 10));
  EXPECT_FALSE(updater.BuildCommandLine(false, L"C:\\bin\\host.exe", &line));
}

TEST_F(UpdaterTest, UpdaterIsLookedForBesideTheRunningExecutable) {
  ProgramConfig program = MakeProgram();
  Updater updater(&program, std::weak_ptr<sdk::core::SDKConfig>(), nullptr);
  EXPECT_TRUE(utils::EqualsNoCase(updater.GetUpdaterPath(), TestDirectory() + L"Updater.exe"))
      << utils::WideToAnsi(updater.GetUpdaterPath());
  updater.SetRunningImagePathForTesting(FakeImage());
  EXPECT_TRUE(utils::EqualsNoCase(updater.GetUpdaterPath(), dir_ + L"\\Updater.exe"));
}

TEST_F(UpdaterTest, LaunchStartsTheUpdaterWithValuesItReadsBackUnchanged) {
  ASSERT_TRUE(InstallStandIn());
  ProgramConfig program = MakeProgram();
  // A final backslash and a value that tries to add a switch of its own.
  program.installation.directory.Set(L"C:\\Tarvex Test\\");
  program.internal_name.Set(L"tarvexdll\" -evil \"x");
  Updater updater(&program, std::weak_ptr<sdk::core::SDKConfig>(), nullptr);
  updater.SetRunningImagePathForTesting(FakeImage());

  ASSERT_TRUE(updater.LaunchUpdateClient(true));
  std::vector<std::string> record = WaitForRecord(30000);
  ASSERT_FALSE(record.empty()) << "the stand-in updater left no record";

  std::wstring expected_line;
  ASSERT_TRUE(updater.BuildCommandLine(true, FakeImage(), &expected_line));
  EXPECT_EQ(record[0], " " + utils::WideToUtf8(expected_line));
  std::vector<std::string> arguments(record.begin() + 2, record.end());
  std::vector<std::string> expected = {"-install_path",  "C:\\Tarvex Test\\",
                                       "-allowed_types", "exe;dll",
                                       "-product",       "tarvexdll\" -evil \"x",
                                       "-update_target", utils::WideToUtf8(FakeImage()),
                                       "-arch",          "x86",
                                       "-restart",       "-params",
                                       ""};
  EXPECT_EQ(arguments, expected);
  EXPECT_EQ(CountLogLines(std::string(kLaunchLine) + utils::WideToUtf8(FakeImage()) + ", ), restart = 1"), 1);
}

TEST_F(UpdaterTest, LaunchWithoutRestartEndsWithTheArchitecture) {
  ASSERT_TRUE(InstallStandIn());
  ProgramConfig program = MakeProgram();
  Updater updater(&program, std::weak_ptr<sdk::core::SDKConfig>(), nullptr);
  updater.SetRunningImagePathForTesting(FakeImage());
  ASSERT_TRUE(updater.LaunchUpdateClient(false));
  std::vector<std::string> record = WaitForRecord(30000);
  ASSERT_GE(record.size(), 3u);
  EXPECT_TRUE(online_test::EndsWith(record[0], "-arch \"x86\"")) << record[0];
  EXPECT_EQ(record.back(), "x86");
  EXPECT_EQ(CountLogLines(std::string(kLaunchLine) + utils::WideToUtf8(FakeImage()) + ", ), restart = 0"), 1);
}

TEST_F(UpdaterTest, DisabledUpdaterAndMissingProgramAreRefused) {
  ASSERT_TRUE(InstallStandIn());
  ProgramConfig program = MakeProgram();
  program.updater_disabled.Set(true);
  Updater updater(&program, std::weak_ptr<sdk::core::SDKConfig>(), nullptr);
  updater.SetRunningImagePathForTesting(FakeImage());
  EXPECT_FALSE(updater.LaunchUpdateClient(true));
  EXPECT_FALSE(LogContains("[Updater::LaunchUpdate::Client]"));

  // Enabled, but no "Updater.exe" beside that image: a failed start.
  program.updater_disabled.Set(false);
  updater.SetRunningImagePathForTesting(dir_ + L"\\elsewhere\\host.exe");
  EXPECT_FALSE(updater.LaunchUpdateClient(true));
  EXPECT_TRUE(WaitForRecord(1000).empty());
}

// What the stand-in system calls saw.
struct ShellCall {
  int calls = 0;
  std::wstring verb;
  std::wstring file;
  std::wstring parameters;
  int show = -1;
};
ShellCall g_shell;

BOOL WINAPI RefuseWithElevationRequired(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                                        LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
  SetLastError(utils::system::kErrorElevationRequired);
  return FALSE;
}

BOOL WINAPI RecordShellExecute(SHELLEXECUTEINFOW* info) {
  ++g_shell.calls;
  g_shell.verb = info->lpVerb ? info->lpVerb : L"";
  g_shell.file = info->lpFile ? info->lpFile : L"";
  g_shell.parameters = info->lpParameters ? info->lpParameters : L"";
  g_shell.show = info->nShow;
  info->hProcess = nullptr;
  return TRUE;
}

// Wine never answers 740, so the system calls are stood in for.
TEST_F(UpdaterTest, ElevationRequiredIsRetriedThroughRunas) {
  g_shell = ShellCall();
  utils::system::LaunchSystemCalls calls;
  calls.create_process = &RefuseWithElevationRequired;
  calls.shell_execute = &RecordShellExecute;
  utils::system::SetLaunchSystemCallsForTesting(&calls);

  ProgramConfig program = MakeProgram();
  Updater updater(&program, std::weak_ptr<sdk::core::SDKConfig>(), nullptr);
  updater.SetRunningImagePathForTesting(FakeImage());
  bool started = updater.LaunchUpdateClient(true);
  utils::system::SetLaunchSystemCallsForTesting(nullptr);

  EXPECT_TRUE(started);
  ASSERT_EQ(g_shell.calls, 1);
  EXPECT_EQ(g_shell.verb, L"runas");
  EXPECT_TRUE(utils::EqualsNoCase(g_shell.file, dir_ + L"\\Updater.exe"));
  std::wstring expected_line;
  ASSERT_TRUE(updater.BuildCommandLine(true, FakeImage(), &expected_line));
  EXPECT_EQ(g_shell.parameters, expected_line);
  EXPECT_EQ(g_shell.show, SW_SHOWNORMAL);
}

}  // namespace
