#include "core/online/agent.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bus/event_subscriptions.h"
#include "foundation/http/local_server.h"
#include "foundation/json/json.h"
#include "foundation/text/wide_text.h"
#include "online_test_support.h"

using httptest::LocalServer;
using httptest::Request;
using online_test::Answer;
using online_test::FormField;
using sdk::agent::Agent;
using sdk::core::EventSubscriptions;
using sdk::core::EventValue;
using sdk::core::EventValueList;
using sdk::core::EventValueMap;
using utils::containers::Json;

namespace {

const char kToken[] = "T0k3nSecret42";

// The bus side of the agent: client information to hand out and the events it fired, in order.
struct Host {
  EventValueMap info;
  bool answer_client_info = true;
  std::vector<std::string> fired;
  std::wstring proxy_url;
};
Host g_host;

EventValue OnClientInfo(void*, const EventValueList& arguments) {
  if (!g_host.answer_client_info || arguments.size() != 1 || arguments[0].pointer == nullptr) return EventValue();
  EventValueMap* map = static_cast<EventValueMap*>(arguments[0].pointer);
  for (const auto& entry : g_host.info) (*map)[entry.first] = entry.second;
  return EventValue(true);
}

EventValue OnScan(void*, const EventValueList&) {
  g_host.fired.push_back("scan");
  return EventValue(true);
}

EventValue OnUpdate(void*, const EventValueList&) {
  g_host.fired.push_back("update");
  return EventValue(true);
}

EventValueMap StandardInfo() {
  EventValueMap info;
  info[L"machineid"] = EventValue(L"bWFjaGluZQ==");
  info[L"operatingsystem"] = EventValue(L"Windows 7 (6.1.7601 Service Pack 1) 64-bit");
  info[L"status"] = EventValue(L"Online");
  info[L"name"] = EventValue(L"TarvexDLL");
  info[L"version"] = EventValue(L"4.0.0.0");
  info[L"available"] = EventValue(L"4.0.0.1");
  info[L"outdated"] = EventValue(true);
  return info;
}

EventValue OnProxyUrl(void*, const EventValueList&) { return EventValue(g_host.proxy_url); }
EventValue OnProxyUser(void*, const EventValueList&) { return EventValue(L"u"); }
EventValue OnProxyPassword(void*, const EventValueList&) { return EventValue(L"p"); }

class AgentTest : public online_test::OnlineTest {
 protected:
  void SetUp() override {
    OnlineTest::SetUp();
    g_host = Host();
    g_host.info = StandardInfo();
    bus_ = EventSubscriptions::Create();
    bus_->Subscribe(L"get_client_info", &owner_, &OnClientInfo, nullptr, 10);
    bus_->Subscribe(L"scanner_start_requested", &owner_, &OnScan, nullptr, 10);
    bus_->Subscribe(L"software_update_requested", &owner_, &OnUpdate, nullptr, 10);
  }

  // Waits until the server has recorded that many requests.
  static bool WaitForRequests(LocalServer& server, size_t count, DWORD milliseconds) {
    for (DWORD waited = 0; waited <= milliseconds; waited += 50) {
      if (server.Requests().size() >= count) return true;
      Sleep(50);
    }
    return false;
  }

  std::shared_ptr<EventSubscriptions> bus_;
  int owner_ = 0;
};

TEST_F(AgentTest, PassPostsClientStateToTheNotifyUrl) {
  LocalServer server([](const Request&) { return Answer(200, "[]"); });
  ASSERT_TRUE(server.Ok());
  Agent agent(server.Url(L"/agent/"), utils::AnsiToWide(kToken), bus_);
  EXPECT_EQ(agent.Name(), L"Agent");
  EXPECT_EQ(agent.StartOrder(), 1);
  EXPECT_EQ(agent.StopTimeout(), 5000);

  utils::curl::CurlHelper curl;
  EXPECT_TRUE(agent.RunPass(curl));
  std::vector<Request> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, std::string("/agent/api.php?api=notify&token=") + kToken);
  EXPECT_FALSE(requests[0].HasHeader("User-Agent"));

  std::string data = FormField(requests[0].body, "data");
  Json document;
  ASSERT_TRUE(document.Parse(utils::Utf8ToWide(data))) << data;
  json_t* root = document.GetRoot();
  std::vector<std::wstring> keys = Json::GetKeys(root);
  std::vector<std::wstring> expected_keys = {L"id", L"os", L"status", L"program", L"version", L"available",
                                             L"is_outdated"};
  EXPECT_EQ(keys, expected_keys);
  EXPECT_EQ(Json::GetString(Json::Get(root, L"id"), L"-"), L"bWFjaGluZQ==");
  EXPECT_EQ(Json::GetString(Json::Get(root, L"os"), L"-"), L"Windows 7 (6.1.7601 Service Pack 1) 64-bit");
  EXPECT_EQ(Json::GetString(Json::Get(root, L"status"), L"-"), L"Online");
  EXPECT_EQ(Json::GetString(Json::Get(root, L"program"), L"-"), L"TarvexDLL");
  EXPECT_EQ(Json::GetString(Json::Get(root, L"version"), L"-"), L"4.0.0.0");
  EXPECT_EQ(Json::GetString(Json::Get(root, L"available"), L"-"), L"4.0.0.1");
  EXPECT_EQ(Json::GetType(Json::Get(root, L"is_outdated")), Json::kTypeTrue);
  EXPECT_TRUE(g_host.fired.empty());
}

// The address and the notify path are joined with exactly one "/"; the token is URL-encoded.
TEST_F(AgentTest, UrlJoinsAddressAndPathWithOneSlashAndEncodesTheToken) {
  struct Case {
    const wchar_t* server;
    const wchar_t* token;
    const wchar_t* url;
  } cases[] = {
      {L"https://agent.example/", L"T", L"https://agent.example/api.php?api=notify&token=T"},
      {L"https://agent.example", L"T", L"https://agent.example/api.php?api=notify&token=T"},
      {L"https://agent.example/panel", L"T", L"https://agent.example/panel/api.php?api=notify&token=T"},
      {L"https://agent.example/panel//", L"T", L"https://agent.example/panel/api.php?api=notify&token=T"},
      {L"https://agent.example/", L"a b&c=d/\x00E9#", L"https://agent.example/api.php?api=notify&token=a%20b%26c%3Dd%2F%E9%23"},
      {L"https://agent.example/", L"Az09-._~", L"https://agent.example/api.php?api=notify&token=Az09-._~"},
  };
  for (const Case& c : cases) {
    Agent agent(c.server, c.token, nullptr);
    EXPECT_EQ(agent.RequestUrl(), c.url) << utils::WideToAnsi(c.server);
  }
}

// Neither the token nor the client's state crosses the network in the clear: an address that is
// not https, nor plain http to loopback, is refused once (logged) and the agent stays idle. A
// proxy on loopback stands in for the network.
TEST_F(AgentTest, InsecureServerAddressIsRefusedOnceAndNothingIsSent) {
  LocalServer proxy([](const Request&) { return Answer(200, "[{\"action\":\"start_scan\"}]"); });
  ASSERT_TRUE(proxy.Ok());
  g_host.proxy_url = proxy.Url(L"");
  bus_->Subscribe(L"get_proxy_url", &owner_, &OnProxyUrl, nullptr, 10);
  const char kRefusal[] = "refused: only https, or http to loopback; the agent stays idle";
  for (const wchar_t* address : {L"http://tx-agent.invalid/", L"ftp://127.0.0.1/", L"tx-agent.invalid/"}) {
    SCOPED_TRACE(utils::WideToAnsi(address));
    int before = CountLogLines(kRefusal);
    Agent agent(address, utils::AnsiToWide(kToken), bus_);
    utils::curl::CurlHelper curl;
    EXPECT_FALSE(agent.RunPass(curl));
    EXPECT_FALSE(agent.RunPass(curl));
    EXPECT_EQ(CountLogLines(kRefusal) - before, 1);
  }
  EXPECT_TRUE(proxy.Requests().empty());
  EXPECT_TRUE(g_host.fired.empty());
  EXPECT_FALSE(LogContains(kToken));
}

// The core's agent comes from the store, and only while "web_agent_enable" is on.
TEST_F(AgentTest, CreatedFromTheStoreOnlyWhenEnabled) {
  std::shared_ptr<sdk::core::SDKConfig> store = online_test::MakeScratchStore(dir_);
  sdk::core::SDKConfig& config = *store;
  ASSERT_TRUE(config.SetString(L"/config/network/web_agent_server_url", L"https://agent.example/", false, true));
  ASSERT_TRUE(config.SetString(L"/config/network/web_agent_token", L"T", false, true));
  EXPECT_FALSE(config.GetBool(Agent::kEnableSetting));
  EXPECT_FALSE(Agent::CreateFromConfig(config, bus_));

  ASSERT_TRUE(config.SetBool(Agent::kEnableSetting, true, false, true));
  std::shared_ptr<Agent> agent = Agent::CreateFromConfig(config, bus_);
  ASSERT_TRUE(agent);
  EXPECT_EQ(agent->Name(), L"Agent");
  EXPECT_EQ(agent->RequestUrl(), L"https://agent.example/api.php?api=notify&token=T");
}

TEST_F(AgentTest, ResponseActionsAreFiredInOrderUntilAnElementHasNoAction) {
  struct Case {
    std::string response;
    std::vector<std::string> fired;
  } cases[] = {
      {"[{\"action\":\"start_scan\"},{\"action\":\"start_update\"}]", {"scan", "update"}},
      {"[{\"action\":\"start_update\"},{\"other\":1},{\"action\":\"start_scan\"}]", {"update"}},
      {"[{\"action\":\"start_update\"},{\"action\":7},{\"action\":\"start_scan\"}]", {"update"}},
      {"[{\"action\":\"reboot\"},{\"action\":\"start_scan\"}]", {"scan"}},
      {"[\"start_scan\"]", {}},
      {"{\"action\":\"start_scan\"}", {}},
      {"not json", {}},
      {"", {}},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.response);
    g_host.fired.clear();
    std::string response = item.response;
    LocalServer server([response](const Request&) { return Answer(200, response); });
    ASSERT_TRUE(server.Ok());
    Agent agent(server.Url(L"/"), L"T", bus_);
    utils::curl::CurlHelper curl;
    int scans_before = CountLogLines("[Agent::run] Received start_scan, dispatching...");
    int updates_before = CountLogLines("[Agent::run] Received start_update, dispatching...");
    EXPECT_TRUE(agent.RunPass(curl));
    EXPECT_EQ(g_host.fired, item.fired);
    int scans = 0;
    int updates = 0;
    for (const std::string& name : item.fired) (name == "scan" ? scans : updates)++;
    EXPECT_EQ(CountLogLines("[Agent::run] Received start_scan, dispatching...") - scans_before, scans);
    EXPECT_EQ(CountLogLines("[Agent::run] Received start_update, dispatching...") - updates_before, updates);
  }
}

TEST_F(AgentTest, ScanStepNameReplacesTheStatus) {
  LocalServer server([](const Request&) { return Answer(200, "[]"); });
  ASSERT_TRUE(server.Ok());
  g_host.info[L"scanstep"] = EventValue(static_cast<int64_t>(3));
  g_host.info[L"scanstepname"] = EventValue(L"Scanning memory");
  Agent agent(server.Url(L"/"), L"T", bus_);
  utils::curl::CurlHelper curl;
  EXPECT_TRUE(agent.RunPass(curl));
  std::vector<Request> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  Json document;
  ASSERT_TRUE(document.Parse(utils::Utf8ToWide(FormField(requests[0].body, "data"))));
  EXPECT_EQ(Json::GetString(Json::Get(document.GetRoot(), L"status"), L"-"), L"Scanning memory");
}

TEST_F(AgentTest, NothingIsPostedWithoutClientInformationTokenOrServer) {
  LocalServer server([](const Request&) { return Answer(200, "[]"); });
  ASSERT_TRUE(server.Ok());
  utils::curl::CurlHelper curl;
  g_host.answer_client_info = false;
  Agent unanswered(server.Url(L"/"), L"T", bus_);
  EXPECT_FALSE(unanswered.RunPass(curl));
  Agent no_bus(server.Url(L"/"), L"T", nullptr);
  EXPECT_FALSE(no_bus.RunPass(curl));
  g_host.answer_client_info = true;
  Agent no_token(server.Url(L"/"), L"", bus_);
  EXPECT_FALSE(no_token.RunPass(curl));
  Agent no_server(L"", L"T", bus_);
  EXPECT_FALSE(no_server.RunPass(curl));
  EXPECT_EQ(server.Requests().size(), 0u);
}

TEST_F(AgentTest, FailedPostFiresNothingAndLogsNoToken) {
  LocalServer server([](const Request&) { return Answer(500, "[{\"action\":\"start_scan\"}]"); });
  ASSERT_TRUE(server.Ok());
  Agent agent(server.Url(L"/"), utils::AnsiToWide(kToken), bus_);
  utils::curl::CurlHelper curl;
  EXPECT_FALSE(agent.RunPass(curl));
  EXPECT_TRUE(g_host.fired.empty());
  EXPECT_TRUE(LogContains("[CurlHelper::Post] Error (HTTP:500)"));
  EXPECT_FALSE(LogContains(kToken));
}

// Only https to a host that is not loopback goes through a proxy: the proxy sees the tunnel asked
// for, with the credentials from the bus, and never the request inside it.
TEST_F(AgentTest, ProxyComesFromTheBus) {
  LocalServer proxy([](const Request&) { return Answer(407, ""); });
  ASSERT_TRUE(proxy.Ok());
  g_host.proxy_url = proxy.Url(L"");
  bus_->Subscribe(L"get_proxy_url", &owner_, &OnProxyUrl, nullptr, 10);
  bus_->Subscribe(L"get_proxy_user", &owner_, &OnProxyUser, nullptr, 10);
  bus_->Subscribe(L"get_proxy_password", &owner_, &OnProxyPassword, nullptr, 10);
  Agent agent(L"https://tx-agent.invalid/", L"T", bus_);
  utils::curl::CurlHelper curl;
  EXPECT_FALSE(agent.RunPass(curl));
  std::vector<Request> requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "CONNECT");
  EXPECT_EQ(requests[0].target, "tx-agent.invalid:443");
  EXPECT_EQ(requests[0].Header("Proxy-Authorization"), "Basic dTpw");  // "u:p"
}

// A server on loopback is asked directly, also when a proxy is configured.
TEST_F(AgentTest, LoopbackServerIsAskedWithoutTheProxy) {
  LocalServer proxy([](const Request&) { return Answer(200, "[]"); });
  LocalServer server([](const Request&) { return Answer(200, "[]"); });
  ASSERT_TRUE(proxy.Ok());
  ASSERT_TRUE(server.Ok());
  g_host.proxy_url = proxy.Url(L"");
  bus_->Subscribe(L"get_proxy_url", &owner_, &OnProxyUrl, nullptr, 10);
  Agent agent(server.Url(L"/"), L"T", bus_);
  utils::curl::CurlHelper curl;
  EXPECT_TRUE(agent.RunPass(curl));
  EXPECT_TRUE(proxy.Requests().empty());
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].target, "/api.php?api=notify&token=T");
}

TEST_F(AgentTest, WorkerPassesAtOnceAndStopsOnRequest) {
  LocalServer server([](const Request&) { return Answer(200, "[{\"action\":\"start_scan\"}]"); });
  ASSERT_TRUE(server.Ok());
  Agent agent(server.Url(L"/"), L"T", bus_);
  ASSERT_NE(agent.Thread().Start(agent.Name(), true), 0u);
  // The first pass comes at once, not after the minute's wait.
  ASSERT_TRUE(WaitForRequests(server, 1, 20000));
  for (int i = 0; i < 200 && g_host.fired.empty(); ++i) Sleep(50);
  EXPECT_EQ(g_host.fired, std::vector<std::string>({"scan"}));

  agent.Thread().Stop(Agent::kStopTimeoutMs);
  EXPECT_FALSE(agent.Thread().IsRunning());
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(AgentTest, IdleWorkerStopsOnRequest) {
  LocalServer server([](const Request&) { return Answer(200, "[]"); });
  ASSERT_TRUE(server.Ok());
  Agent agent(server.Url(L"/"), L"", bus_);
  ASSERT_NE(agent.Thread().Start(agent.Name(), true), 0u);
  Sleep(500);
  EXPECT_TRUE(agent.Thread().IsRunning());
  agent.Thread().Stop(Agent::kStopTimeoutMs);
  EXPECT_FALSE(agent.Thread().IsRunning());
  EXPECT_EQ(server.Requests().size(), 0u);
}

// A server that never answers would hold the post for its 10 seconds; the stop request ends it
// so that the thread leaves by itself within its stop time-out.
TEST_F(AgentTest, StopEndsARequestInProgress) {
  LocalServer server([](const Request&) {
    httptest::Response response;
    response.never_answer = true;
    return response;
  });
  ASSERT_TRUE(server.Ok());
  Agent agent(server.Url(L"/"), L"T", bus_);
  ASSERT_NE(agent.Thread().Start(agent.Name(), true), 0u);
  ASSERT_TRUE(WaitForRequests(server, 1, 20000));
  agent.Thread().Stop(Agent::kStopTimeoutMs);
  EXPECT_FALSE(agent.Thread().IsRunning());
  EXPECT_TRUE(LogContains("[CurlHelper::Post] Error (CURL:42)"));
}

}  // namespace
