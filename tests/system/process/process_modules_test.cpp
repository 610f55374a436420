#include "system/process/process_modules.h"

#include <gtest/gtest.h>

#include "foundation/text/wide_text.h"
#include "txchild_runner.h"

namespace {

using namespace utils::system;

bool EndsWithNoCase(const std::wstring& text, const std::wstring& tail) {
  return text.size() >= tail.size() && utils::EqualsNoCase(text.substr(text.size() - tail.size()), tail);
}

TEST(ProcessModulesTest, IdentifierZeroIsEmptyWithoutASnapshot) {
  // A module snapshot of identifier 0 would describe the calling process.
  EXPECT_TRUE(ListModulesToolhelp(0, false, false).empty());
  EXPECT_TRUE(ListModulesPsapi(0, true).empty());
  EXPECT_TRUE(ListProcessModules(0, true).empty());
  EXPECT_EQ(nullptr, ProcessModuleList(0, true).First());
}

TEST(ProcessModulesTest, FirstOnlyIsTheExecutable) {
  txtest::ChildProcess child(L"--sleep 30000");
  ASSERT_TRUE(child.Started());
  ProcessModules modules;
  // The loader needs a moment before the child's modules can be listed.
  for (int i = 0; i < 100 && modules.empty(); ++i) {
    modules = ListProcessModules(child.Id(), true);
    if (modules.empty()) Sleep(50);
  }
  ASSERT_EQ(1u, modules.size());
  const ProcessModule& exe = modules.front();
  EXPECT_TRUE(utils::EqualsNoCase(L"txchild.exe", exe.name)) << exe.name;
  EXPECT_TRUE(utils::EqualsNoCase(txtest::ChildPath(), exe.path)) << exe.path;
  EXPECT_EQ(static_cast<int32_t>(child.Id()), exe.process_id);
  EXPECT_NE(0u, exe.base_address);
  EXPECT_NE(0u, exe.size);
  EXPECT_NE(nullptr, exe.module);
  EXPECT_FALSE(exe.is_64bit);

  ProcessModuleList list(child.Id(), true);
  ASSERT_NE(nullptr, list.First());
  EXPECT_EQ(exe.path, list.First()->path);
}

TEST(ProcessModulesTest, FullListStartsWithTheExecutableAndHoldsTheSystemLibraries) {
  ProcessModules modules = ListProcessModules(GetCurrentProcessId(), false);
  ASSERT_GT(modules.size(), 1u);
  wchar_t own[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  EXPECT_TRUE(utils::EqualsNoCase(own, modules.front().path));
  bool kernel32 = false;
  for (const ProcessModule& module : modules) {
    kernel32 |= utils::EqualsNoCase(L"kernel32.dll", module.name);
    EXPECT_EQ(static_cast<int32_t>(GetCurrentProcessId()), module.process_id);
  }
  EXPECT_TRUE(kernel32);
}

TEST(ProcessModulesTest, PsapiListNamesEachModuleByItsPath) {
  ProcessModules modules = ListModulesPsapi(GetCurrentProcessId(), true);
  ASSERT_FALSE(modules.empty());
  for (const ProcessModule& module : modules) {
    EXPECT_TRUE(EndsWithNoCase(module.path, L"\\" + module.name)) << module.path;
    EXPECT_NE(0u, module.base_address);
    EXPECT_EQ(0xFFFFFFFFu, module.module_id);
    EXPECT_FALSE(module.is_64bit);
  }
}

TEST(ProcessModulesTest, NoProcessGivesNoModulesAndTheDebugPrivilegeIsPutBack) {
  int before = txtest::PrivilegeState(L"SeDebugPrivilege");
  EXPECT_TRUE(ListModulesToolhelp(txtest::UnusedProcessId(), false, false).empty());
  EXPECT_EQ(before, txtest::PrivilegeState(L"SeDebugPrivilege"));
  ListModulesToolhelp(GetCurrentProcessId(), true, true);
  EXPECT_EQ(before, txtest::PrivilegeState(L"SeDebugPrivilege"));
  EXPECT_EQ(0u, ProcessModuleList(txtest::UnusedProcessId(), false).Count());
}

}  // namespace
