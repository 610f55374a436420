#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bus/event_subscriptions.h"
#include "core/protection/rtp_client.h"
#include "protection_test_support.h"

using protection_test::FakeConnection;
using protection_test::LinkThreads;
using protection_test::Listener;
using protection_test::TheJournal;
using sdk::core::EventSubscriptions;
using sdk::core::EventValue;
using sdk::core::EventValueList;
using sdk::core::kEventValueBool;
using sdk::core::kRtpClientInitializedEvent;
using sdk::core::RtpClient;
using sdk::core::SecuredIPC;

namespace {

EventValue ClientHandler(void*, const EventValueList&) {
  TheJournal().Add(L"client handler");
  return EventValue();
}

class RtpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { TheJournal().Clear(); }
};

TEST_F(RtpClientTest, ShutdownLeavesTheBusClosesTheLinkThenAnnouncesItself) {
  std::shared_ptr<EventSubscriptions> bus = EventSubscriptions::Create();
  std::shared_ptr<SecuredIPC> link = std::make_shared<SecuredIPC>();
  link->AddConnection(std::unique_ptr<FakeConnection>(new FakeConnection(L"connection")));
  std::weak_ptr<SecuredIPC> watched = link;
  LinkThreads threads(*link);
  RtpClient client(bus, link);
  link.reset();
  // The client's own handlers, which must be gone before it announces the shutdown.
  bus->Subscribe(kRtpClientInitializedEvent, &client, &ClientHandler, &client, 20);
  bus->Subscribe(L"rtp_detection", &client, &ClientHandler, &client, 20);
  Listener listener(bus, kRtpClientInitializedEvent, L"announced");

  client.Shutdown();

  EXPECT_EQ((std::vector<std::wstring>{L"connection", L"link threads ended", L"announced"}), TheJournal().Entries());
  ASSERT_EQ(1u, listener.Calls());
  ASSERT_EQ(1u, listener.Arguments()[0].size());
  EXPECT_EQ(kEventValueBool, listener.Arguments()[0][0].Type());
  EXPECT_FALSE(listener.Arguments()[0][0].flag);
  EXPECT_TRUE(bus->Subscriptions(L"rtp_detection").empty());
  EXPECT_FALSE(client.Link());
  EXPECT_TRUE(watched.expired());
}

TEST_F(RtpClientTest, ShutdownWithoutABusClosesTheLink) {
  std::shared_ptr<SecuredIPC> link = std::make_shared<SecuredIPC>();
  LinkThreads threads(*link);
  RtpClient client(nullptr, link);

  client.Shutdown();
  EXPECT_EQ(std::vector<std::wstring>{L"link threads ended"}, TheJournal().Entries());
  EXPECT_FALSE(link->IsRunning());
  EXPECT_FALSE(client.Link());
}

TEST_F(RtpClientTest, ShutdownWithoutALinkStillAnnouncesItself) {
  std::shared_ptr<EventSubscriptions> bus = EventSubscriptions::Create();
  Listener listener(bus, kRtpClientInitializedEvent, L"announced");
  RtpClient client(bus, nullptr);

  client.Shutdown();
  EXPECT_EQ(1u, listener.Calls());
}

}  // namespace
