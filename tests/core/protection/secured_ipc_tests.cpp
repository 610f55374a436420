#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/protection/secured_ipc.h"
#include "protection_test_support.h"

using protection_test::FakeConnection;
using protection_test::IsSignalled;
using protection_test::LinkThreads;
using protection_test::LogCapture;
using protection_test::TheJournal;
using sdk::core::SecuredIPC;

namespace {

const char kStopLine[] = "INFO\t[SecuredIPC::Stop] Waiting for worker threads to finish...";

class SecuredIPCTest : public ::testing::Test {
 protected:
  void SetUp() override { TheJournal().Clear(); }
};

TEST_F(SecuredIPCTest, StopOfALinkThatIsNotRunningDoesNothing) {
  LogCapture log;
  SecuredIPC link;
  EXPECT_FALSE(link.Stop());
  EXPECT_FALSE(IsSignalled(link.StopEvent()));
  EXPECT_FALSE(link.IsStopping());
  EXPECT_EQ(0u, log.Count("[SecuredIPC::Stop]"));
}

TEST_F(SecuredIPCTest, StopSignalsTheThreadsAndReturnsWhenTheyHaveEnded) {
  LogCapture log;
  SecuredIPC link;
  LinkThreads threads(link);
  ASSERT_TRUE(link.IsRunning());

  EXPECT_TRUE(link.Stop());
  EXPECT_EQ(1u, TheJournal().Count(L"link threads ended"));
  EXPECT_TRUE(IsSignalled(link.StopEvent()));
  EXPECT_FALSE(IsSignalled(link.FinishedEvent()));
  EXPECT_FALSE(link.IsRunning());
  EXPECT_TRUE(link.IsStopping());
  EXPECT_EQ(1u, log.Count(kStopLine));

  // A second stop finds the link stopped: nothing more is logged.
  EXPECT_FALSE(link.Stop());
  EXPECT_EQ(1u, log.Count("[SecuredIPC::Stop]"));
}

TEST_F(SecuredIPCTest, StopOfALinkWhoseThreadsHaveEndedReturns) {
  LogCapture log;
  SecuredIPC link;
  link.MarkRunning();
  // The worker threads ended on their own and said so before anyone stopped the link.
  std::thread([&link] { SetEvent(link.FinishedEvent()); }).join();

  bool stopped = false;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(nullptr, done);
  std::thread stopper([&] {
    stopped = link.Stop();
    SetEvent(done);
  });
  DWORD waited = WaitForSingleObject(done, 10000);
  if (waited != WAIT_OBJECT_0) SetEvent(link.FinishedEvent());  // free the stuck stop
  stopper.join();
  CloseHandle(done);

  EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), waited);
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(link.IsRunning());
  EXPECT_FALSE(IsSignalled(link.FinishedEvent()));
  EXPECT_EQ(1u, log.Count(kStopLine));
}

TEST_F(SecuredIPCTest, StopDuringAnotherStopAnswersFalseAtOnce) {
  SecuredIPC link;
  LinkThreads threads(link, true);
  bool first = false;
  std::thread stopper([&] { first = link.Stop(); });
  // The first stop has signalled the threads and now waits for them.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(link.StopEvent(), 10000));

  EXPECT_FALSE(link.Stop());
  EXPECT_EQ(0u, TheJournal().Count(L"link threads ended"));

  threads.Open();
  stopper.join();
  EXPECT_TRUE(first);
  EXPECT_FALSE(link.IsRunning());
}

TEST_F(SecuredIPCTest, CloseAllDeletesTheConnectionsInOrderThenStops) {
  SecuredIPC link;
  for (const wchar_t* label : {L"connection 1", L"connection 2", L"connection 3"}) {
    ASSERT_TRUE(link.AddConnection(std::unique_ptr<FakeConnection>(new FakeConnection(label))));
  }
  LinkThreads threads(link);

  link.CloseAll();
  EXPECT_EQ(0u, link.ConnectionCount());
  EXPECT_EQ((std::vector<std::wstring>{L"connection 1", L"connection 2", L"connection 3", L"link threads ended"}),
            TheJournal().Entries());
  EXPECT_FALSE(link.IsRunning());
}

TEST_F(SecuredIPCTest, CloseAllOfALinkThatIsNotRunningOnlyDeletesTheConnections) {
  SecuredIPC link;
  ASSERT_TRUE(link.AddConnection(std::unique_ptr<FakeConnection>(new FakeConnection(L"connection"))));
  EXPECT_FALSE(link.AddConnection(nullptr));

  link.CloseAll();
  EXPECT_EQ(0u, link.ConnectionCount());
  EXPECT_EQ(std::vector<std::wstring>{L"connection"}, TheJournal().Entries());
  EXPECT_FALSE(IsSignalled(link.StopEvent()));
}

TEST_F(SecuredIPCTest, ALinkMarkedRunningAgainCanBeStoppedAgain) {
  SecuredIPC link;
  {
    LinkThreads threads(link);
    ASSERT_TRUE(link.Stop());
  }
  LinkThreads threads(link);
  EXPECT_FALSE(IsSignalled(link.StopEvent()));
  EXPECT_TRUE(link.Stop());
  EXPECT_EQ(2u, TheJournal().Count(L"link threads ended"));
}

}  // namespace
