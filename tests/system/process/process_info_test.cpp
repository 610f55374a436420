#include "system/process/process_info.h"

#include <gtest/gtest.h>

#include "system/os/os_version.h"
#include "txchild_runner.h"

namespace {

using utils::system::ProcessInfo;
using utils::system::ProcessList;

const ProcessInfo* FindById(const ProcessList& list, DWORD id) {
  for (const ProcessInfo& record : list) {
    if (static_cast<DWORD>(record.process_id) == id) return &record;
  }
  return nullptr;
}

TEST(ProcessInfoTest, RecordsStartEmptyAndFillOnlyWhatTheyAreGiven) {
  ProcessInfo empty;
  EXPECT_TRUE(empty.name.empty());
  EXPECT_TRUE(empty.path.empty());
  EXPECT_EQ(-1, empty.process_id);
  EXPECT_EQ(-1, empty.parent_process_id);
  EXPECT_EQ(0u, empty.last_error);

  ProcessInfo by_id(1234);
  EXPECT_EQ(1234, by_id.process_id);
  EXPECT_EQ(-1, by_id.parent_process_id);
  EXPECT_TRUE(by_id.name.empty());

  ProcessInfo from_null(static_cast<const PROCESSENTRY32W*>(nullptr));
  EXPECT_EQ(-1, from_null.process_id);

  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  entry.th32ProcessID = 40;
  entry.th32ParentProcessID = 8;
  wcscpy(entry.szExeFile, L"Sample.EXE");
  ProcessInfo from_entry(&entry);
  EXPECT_EQ(L"Sample.EXE", from_entry.name);
  EXPECT_EQ(40, from_entry.process_id);
  EXPECT_EQ(8, from_entry.parent_process_id);
  EXPECT_TRUE(from_entry.path.empty());

  ProcessInfo current = ProcessInfo::Current();
  EXPECT_EQ(static_cast<int32_t>(GetCurrentProcessId()), current.process_id);
  EXPECT_TRUE(current.IsRunning());
}

TEST(ProcessInfoTest, ListHoldsOurChildWithItsNameAndParent) {
  txtest::ChildProcess child(L"--sleep 30000");
  ASSERT_TRUE(child.Started());
  ProcessList list = utils::system::ListProcesses();
  const ProcessInfo* record = FindById(list, child.Id());
  ASSERT_NE(nullptr, record);
  EXPECT_TRUE(utils::EqualsNoCase(L"txchild.exe", record->name));
  EXPECT_EQ(static_cast<int32_t>(GetCurrentProcessId()), record->parent_process_id);
  EXPECT_NE(nullptr, FindById(list, GetCurrentProcessId()));
}

TEST(ProcessInfoTest, FindByNameIgnoresCaseAndReturnsEachRecordOnce) {
  std::vector<DWORD> desktop = txtest::DesktopExplorers();
  ProcessList explorers = utils::system::FindProcessesByName({L"EXPLORER.EXE"});
  if (!desktop.empty()) {
    EXPECT_FALSE(explorers.empty());
  }
  for (const ProcessInfo& record : explorers) EXPECT_TRUE(utils::EqualsNoCase(L"explorer.exe", record.name));

  txtest::ChildProcess child(L"--sleep 30000");
  ASSERT_TRUE(child.Started());
  ProcessList found = utils::system::FindProcessesByName({L"TxChild.exe", L"txchild.EXE", L"nothing.exe"});
  EXPECT_NE(nullptr, FindById(found, child.Id()));
  size_t copies = 0;
  for (const ProcessInfo& record : found) copies += static_cast<DWORD>(record.process_id) == child.Id();
  EXPECT_EQ(1u, copies);

  EXPECT_TRUE(utils::system::FindProcessesByName({}).empty());
}

TEST(ProcessInfoTest, FindByNameSearchesTheGivenRecordsInTheirOrder) {
  ProcessList records;
  PROCESSENTRY32W entry = {};
  const wchar_t* names[] = {L"b.exe", L"A.exe", L"c.exe", L"a.EXE"};
  for (int i = 0; i < 4; ++i) {
    wcscpy(entry.szExeFile, names[i]);
    entry.th32ProcessID = 100 + i;
    records.push_back(ProcessInfo(&entry));
  }
  records.push_back(ProcessInfo(7));  // no name yet: never matches
  ProcessList found = utils::system::FindProcessesByName({L"a.exe", L"b.exe"}, &records);
  ASSERT_EQ(3u, found.size());
  EXPECT_EQ(100, found[0].process_id);
  EXPECT_EQ(101, found[1].process_id);
  EXPECT_EQ(103, found[2].process_id);
}

TEST(ProcessInfoTest, LivenessFollowsTheProcessNotItsExitCode) {
  txtest::ChildProcess running(L"--sleep 30000");
  ASSERT_TRUE(running.Started());
  EXPECT_TRUE(utils::system::IsProcessRunning(running.Id()));

  // Exit code 259 is STILL_ACTIVE: the process has ended all the same. Our handle keeps the
  // identifier valid, so the test asks about the very process that ended.
  txtest::ChildProcess still_active(L"--exit 259");
  ASSERT_TRUE(still_active.Started());
  ASSERT_TRUE(still_active.WaitForExit(20000));
  EXPECT_EQ(259u, still_active.ExitCode());
  EXPECT_FALSE(utils::system::IsProcessRunning(still_active.Id()));
  EXPECT_FALSE(ProcessInfo(static_cast<int32_t>(still_active.Id())).IsRunning());
  EXPECT_EQ(259u, utils::system::GetProcessExitCode(still_active.Id()));

  DWORD unused = txtest::UnusedProcessId();
  ASSERT_NE(0u, unused);
  EXPECT_FALSE(utils::system::IsProcessRunning(unused));
  EXPECT_FALSE(utils::system::IsProcessAccessDenied(unused));
  DWORD error = 0;
  EXPECT_EQ(0u, utils::system::GetProcessExitCode(unused, &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error);
}

TEST(ProcessInfoTest, HandleLivenessNeedsAHandle) {
  EXPECT_FALSE(utils::system::IsProcessHandleRunning(nullptr));
  txtest::ChildProcess child(L"--exit 3");
  ASSERT_TRUE(child.WaitForExit(20000));
  EXPECT_FALSE(utils::system::IsProcessHandleRunning(child.Handle()));
  EXPECT_EQ(3u, utils::system::GetProcessExitCode(child.Id()));
}

TEST(ProcessInfoTest, OpensWithTheDebugPrivilegeOnlyAroundTheCall) {
  int before = txtest::PrivilegeState(L"SeDebugPrivilege");
  DWORD error = 0;
  HANDLE process = utils::system::OpenProcessForQuery(GetCurrentProcessId(), &error);
  ASSERT_NE(nullptr, process);
  CloseHandle(process);
  EXPECT_EQ(before, txtest::PrivilegeState(L"SeDebugPrivilege"));

  utils::system::OSVersion version;
  DWORD expected = version.identifier >= utils::system::kWindowsVista ? PROCESS_QUERY_LIMITED_INFORMATION
                                                                       : PROCESS_QUERY_INFORMATION;
  EXPECT_EQ(expected, utils::system::ProcessQueryAccess());

  EXPECT_EQ(nullptr, utils::system::OpenProcessWithDebug(txtest::UnusedProcessId(), PROCESS_TERMINATE, &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error);
}

TEST(ProcessInfoTest, TokensOfAProcess) {
  HANDLE query = utils::system::OpenProcessTokenForQuery(GetCurrentProcessId());
  ASSERT_NE(nullptr, query);
  TOKEN_TYPE type = TokenImpersonation;
  DWORD size = 0;
  EXPECT_TRUE(GetTokenInformation(query, TokenType, &type, sizeof(type), &size));
  CloseHandle(query);

  HANDLE primary = utils::system::DuplicateProcessPrimaryToken(GetCurrentProcessId());
  ASSERT_NE(nullptr, primary);
  type = TokenImpersonation;
  EXPECT_TRUE(GetTokenInformation(primary, TokenType, &type, sizeof(type), &size));
  EXPECT_EQ(TokenPrimary, type);
  CloseHandle(primary);

  EXPECT_EQ(nullptr, utils::system::OpenProcessTokenForQuery(txtest::UnusedProcessId()));
  EXPECT_EQ(nullptr, utils::system::DuplicateProcessPrimaryToken(txtest::UnusedProcessId()));
}

TEST(ProcessInfoTest, BitnessOfProcesses) {
  // This library and its tests are 32-bit.
  EXPECT_FALSE(utils::system::IsProcess64BitById(GetCurrentProcessId()));
  EXPECT_FALSE(utils::system::IsProcess64BitById(txtest::UnusedProcessId()));
  EXPECT_EQ(utils::system::IsWow64(), utils::system::IsProcess64BitById(0));
  // Explorer is native to the system: 64-bit exactly when the system is.
  for (DWORD explorer : txtest::DesktopExplorers()) {
    EXPECT_EQ(utils::system::IsWow64(), utils::system::IsProcess64BitById(explorer));
  }
}

}  // namespace
