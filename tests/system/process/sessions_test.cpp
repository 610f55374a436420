#include "system/process/sessions.h"

#include <gtest/gtest.h>
#include <wtsapi32.h>

#include "system/process/process_info.h"
#include "txchild_runner.h"

namespace {

TEST(SessionsTest, ActiveSessionAndItsWinlogonToken) {
  std::vector<int32_t> active = utils::system::ListSessions(WTSActive);
  int32_t session = utils::system::GetActiveSessionId();
  HANDLE token = utils::system::GetActiveSessionWinlogonToken();
  if (active.empty()) {
    // Nobody logged on (Wine lists no session at all).
    EXPECT_EQ(-1, session);
    EXPECT_EQ(nullptr, token);
  } else {
    EXPECT_EQ(active.front(), session);
    if (token) CloseHandle(token);
  }
}

TEST(SessionsTest, SessionOfAProcess) {
  txtest::ChildProcess child(L"--sleep 30000");
  ASSERT_TRUE(child.Started());
  int32_t own = utils::system::GetProcessSessionId(GetCurrentProcessId());
  EXPECT_NE(-1, own);
  EXPECT_EQ(own, utils::system::GetProcessSessionId(child.Id()));
}

TEST(SessionsTest, ExplorerOfASessionIsOnlyThatSessionsExplorer) {
  std::vector<DWORD> explorers = txtest::DesktopExplorers();
  if (explorers.empty()) GTEST_SKIP() << "no desktop Explorer";
  int32_t session = utils::system::GetProcessSessionId(explorers.front());
  ASSERT_NE(-1, session);
  int32_t found = utils::system::FindSessionExplorer(session);
  ASSERT_NE(-1, found);
  EXPECT_EQ(session, utils::system::GetProcessSessionId(found));

  // A session in which nothing runs, and "no session", have no Explorer.
  EXPECT_EQ(-1, utils::system::FindSessionExplorer(0x7FFF0000));
  EXPECT_EQ(-1, utils::system::FindSessionExplorer(-1));
  EXPECT_EQ(-1, utils::system::FindSessionWinlogon(-1));
  if (utils::system::FindProcessesByName({L"winlogon.exe"}).empty()) {
    EXPECT_EQ(-1, utils::system::FindSessionWinlogon(session));
  }
}

TEST(SessionsTest, UserNameOfTheOwnSession) {
  wchar_t user[256] = {};
  DWORD length = 256;
  ASSERT_TRUE(GetUserNameW(user, &length));
  EXPECT_EQ(std::wstring(user), utils::system::GetSessionUserName(utils::system::GetProcessSessionId(GetCurrentProcessId())));
}

TEST(SessionsTest, UserTokenLeavesTheTcbPrivilegeAsItWas) {
  int before = txtest::PrivilegeState(L"SeTcbPrivilege");
  HANDLE token = utils::system::GetSessionUserToken(utils::system::GetProcessSessionId(GetCurrentProcessId()));
  if (token != INVALID_HANDLE_VALUE) CloseHandle(token);
  EXPECT_EQ(before, txtest::PrivilegeState(L"SeTcbPrivilege"));
}

}  // namespace
