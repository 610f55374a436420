#include "core/online/telemetry.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bus/event_subscriptions.h"
#include "core/config/sdk_config.h"
#include "core/online/online_settings.h"
#include "foundation/http/local_server.h"
#include "foundation/json/json.h"
#include "foundation/text/wide_text.h"
#include "online_test_support.h"
#include "system/os/os_version.h"

using httptest::LocalServer;
using httptest::Request;
using online_test::Answer;
using online_test::FormField;
using sdk::core::EventSubscriptions;
using sdk::core::EventValue;
using sdk::core::EventValueList;
using sdk::core::ProgramConfig;
using sdk::core::Telemetry;
using utils::containers::Json;

namespace {

const char kConfirmation[] = "{\"Error\":\"Posted data\"}";
const char kFailureLine[] = "[Telemetry::SendRTP] Unable to send RTP telemetry data";

class StatisticsBase {
 public:
  explicit StatisticsBase(const std::wstring& url) { sdk::core::SetStatisticsServiceUrlForTesting(url); }
  ~StatisticsBase() { sdk::core::SetStatisticsServiceUrlForTesting(L""); }
};

ProgramConfig MakeProgram() {
  ProgramConfig program;
  program.program_version.Set(L"4.0.0.0");
  program.internal_name.Set(L"tarvexdll");
  return program;
}

// What a "telemetry_populate" subscriber saw.
struct Populate {
  int calls = 0;
  size_t argument_count = 0;
  int64_t marker = 0;
  void* context = nullptr;
};
Populate g_populate;

EventValue OnPopulate(void*, const EventValueList& arguments) {
  ++g_populate.calls;
  g_populate.argument_count = arguments.size();
  if (arguments.size() == 3) {
    g_populate.marker = arguments[1].integer;
    g_populate.context = arguments[2].pointer;
    Json* document = static_cast<Json*>(arguments[0].pointer);
    Json::SetInteger(document->GetRoot(), L"detections", 5);
    Json::SetString(document->GetRoot(), L"version", L"changed");
  }
  return EventValue();
}

// A bus whose "telemetry_populate" subscriber records into g_populate (reset here).
std::shared_ptr<EventSubscriptions> PopulatingBus(int* owner) {
  std::shared_ptr<EventSubscriptions> bus = EventSubscriptions::Create();
  bus->Subscribe(L"telemetry_populate", owner, &OnPopulate, nullptr, 10);
  g_populate = Populate();
  return bus;
}

class TelemetryTest : public online_test::OnlineTest {};

TEST_F(TelemetryTest, SubmissionCarriesTokenMachineFactsAndPopulatedMembers) {
  LocalServer server([](const Request&) { return Answer(200, kConfirmation); });
  ASSERT_TRUE(server.Ok());
  StatisticsBase base(server.Url(L""));
  int owner = 0;
  std::shared_ptr<EventSubscriptions> bus = PopulatingBus(&owner);

  ProgramConfig program = MakeProgram();
  Telemetry telemetry(&program, std::weak_ptr<sdk::core::SDKConfig>(), bus);
  int context = 0;
  EXPECT_TRUE(telemetry.SendRTP(&context));
  EXPECT_EQ(CountLogLines("[Telemetry::SendRTP] Sending RTP telemetry data"), 1);
  EXPECT_EQ(CountLogLines(kFailureLine), 0);

  EXPECT_EQ(g_populate.calls, 1);
  EXPECT_EQ(g_populate.argument_count, 3u);
  EXPECT_EQ(g_populate.marker, 1);
  EXPECT_EQ(g_populate.context, &context);

  std::vector<Request> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api.php?action=submit&application=tarvexdll");
  EXPECT_EQ(FormField(requests[0].body, "token"), utils::WideToAnsi(sdk::core::TelemetryAccessToken()));

  std::string data = FormField(requests[0].body, "DATA");
  Json document;
  ASSERT_TRUE(document.Parse(utils::Utf8ToWide(data))) << data;
  json_t* root = document.GetRoot();
  utils::system::OSVersion os;
  EXPECT_EQ(Json::GetString(Json::Get(root, L"country"), L"-"), sdk::core::GetUserCountryCode());
  EXPECT_EQ(Json::GetString(Json::Get(root, L"operating_system"), L"-"), os.name);
  EXPECT_EQ(Json::GetString(Json::Get(root, L"bits"), L"-"), utils::system::IsWow64() ? L"64 bits" : L"32 bits");
  EXPECT_EQ(Json::GetString(Json::Get(root, L"language"), L"-"),
            sdk::core::GetLocaleLanguageName(LOCALE_USER_DEFAULT));
  EXPECT_FALSE(sdk::core::GetLocaleLanguageName(LOCALE_USER_DEFAULT).empty());
  EXPECT_EQ(Json::GetString(Json::Get(root, L"version"), L"-"), L"changed");
  EXPECT_EQ(Json::GetInteger(Json::Get(root, L"detections"), 0), 5);
  // The machine facts in their order, the subscriber's member after them.
  std::vector<std::wstring> keys = Json::GetKeys(root);
  std::vector<std::wstring> expected = {L"country", L"operating_system", L"bits", L"language", L"version",
                                        L"detections"};
  EXPECT_EQ(keys, expected);
  // Neither indented nor compact.
  EXPECT_NE(data.find("\"bits\": \""), std::string::npos) << data;
  EXPECT_EQ(data.find('\n'), std::string::npos) << data;
}

TEST_F(TelemetryTest, OnlyTheExactConfirmationIsSuccess) {
  struct Case {
    int status;
    std::string body;
    bool success;
  } cases[] = {
      {200, kConfirmation, true},
      {200, std::string(kConfirmation) + "\n", false},
      {200, "{\"Error\": \"Posted data\"}", false},
      {200, "{\"Error\":\"posted data\"}", false},
      {200, "", false},
      {500, kConfirmation, false},
  };
  ProgramConfig program = MakeProgram();
  for (const Case& item : cases) {
    SCOPED_TRACE(item.body);
    int status = item.status;
    std::string body = item.body;
    LocalServer server([status, body](const Request&) { return Answer(status, body); });
    ASSERT_TRUE(server.Ok());
    StatisticsBase base(server.Url(L""));
    int before = CountLogLines(kFailureLine);
    Telemetry telemetry(&program, std::weak_ptr<sdk::core::SDKConfig>(), nullptr);
    EXPECT_EQ(telemetry.SendRTP(nullptr), item.success);
    EXPECT_EQ(CountLogLines(kFailureLine) - before, item.success ? 0 : 1);
    EXPECT_EQ(server.Requests().size(), 1u);
  }
}

TEST_F(TelemetryTest, BusEventNeedsExactlyOneArgumentAndEndsWithTheObject) {
  LocalServer server([](const Request&) { return Answer(200, kConfirmation); });
  ASSERT_TRUE(server.Ok());
  StatisticsBase base(server.Url(L""));
  std::shared_ptr<EventSubscriptions> bus = EventSubscriptions::Create();
  ProgramConfig program = MakeProgram();
  {
    Telemetry telemetry(&program, std::weak_ptr<sdk::core::SDKConfig>(), bus);
    EventValue none = bus->Fire(L"telemetry_send_rtp");
    EXPECT_EQ(none.Type(), sdk::core::kEventValueBool);
    EXPECT_FALSE(none.flag);
    EventValueList two = {EventValue(static_cast<void*>(nullptr)), EventValue(static_cast<void*>(nullptr))};
    EventValue both = bus->Fire(L"telemetry_send_rtp", two);
    EXPECT_EQ(both.Type(), sdk::core::kEventValueBool);
    EXPECT_FALSE(both.flag);
    EXPECT_EQ(server.Requests().size(), 0u);

    EventValueList one = {EventValue(static_cast<void*>(nullptr))};
    EventValue sent = bus->Fire(L"telemetry_send_rtp", one);
    EXPECT_EQ(sent.Type(), sdk::core::kEventValueBool);
    EXPECT_TRUE(sent.flag);
    EXPECT_EQ(server.Requests().size(), 1u);
  }
  EXPECT_TRUE(bus->Fire(L"telemetry_send_rtp", {EventValue(static_cast<void*>(nullptr))}).IsEmpty());
  EXPECT_EQ(server.Requests().size(), 1u);
}

// Only https to a host that is not loopback goes through a proxy: the proxy sees the tunnel asked
// for, with the store's credentials, and refuses it.
TEST_F(TelemetryTest, ProxyComesFromTheConfigurationStore) {
  LocalServer proxy([](const Request&) { return Answer(407, ""); });
  ASSERT_TRUE(proxy.Ok());
  StatisticsBase base(L"https://tx-stats.invalid");
  // A read-only store without company name touches neither its file nor the registry.
  std::shared_ptr<sdk::core::SDKConfig> config = std::make_shared<sdk::core::SDKConfig>(
      L"OnlineTest", L"", dir_ + L"\\config.ini", L"", sdk::core::ConfigurationKey(), true, nullptr);
  config->LoadDefaults();
  config->Read(true);
  ASSERT_TRUE(config->SetString(L"/config/network/proxy_url", proxy.Url(L""), false, true));
  ASSERT_TRUE(config->SetString(L"/config/network/proxy_user", L"stats", false, true));
  ASSERT_TRUE(config->SetString(L"/config/network/proxy_password", L"pa55word", false, true));

  ProgramConfig program = MakeProgram();
  Telemetry telemetry(&program, config, nullptr);
  EXPECT_FALSE(telemetry.SendRTP(nullptr));
  std::vector<Request> requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "CONNECT");
  EXPECT_EQ(requests[0].target, "tx-stats.invalid:443");
  // "stats:pa55word" in base64.
  EXPECT_EQ(requests[0].Header("Proxy-Authorization"), "Basic c3RhdHM6cGE1NXdvcmQ=");
  EXPECT_FALSE(LogContains("pa55word"));
}

// The store's "telemetry" setting: off sends nothing and gathers nothing; on (its default) sends.
TEST_F(TelemetryTest, SettingOffSendsNothing) {
  LocalServer server([](const Request&) { return Answer(200, kConfirmation); });
  ASSERT_TRUE(server.Ok());
  StatisticsBase base(server.Url(L""));
  int owner = 0;
  std::shared_ptr<EventSubscriptions> bus = PopulatingBus(&owner);
  std::shared_ptr<sdk::core::SDKConfig> config = online_test::MakeScratchStore(dir_);
  ASSERT_TRUE(config->GetBool(Telemetry::kTelemetrySetting));

  ProgramConfig program = MakeProgram();
  Telemetry telemetry(&program, config, bus);
  ASSERT_TRUE(config->SetBool(Telemetry::kTelemetrySetting, false, false, true));
  EXPECT_FALSE(bus->Fire(L"telemetry_send_rtp", {EventValue(static_cast<void*>(nullptr))}).flag);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(g_populate.calls, 0);
  EXPECT_EQ(CountLogLines("[Telemetry::SendRTP] Telemetry is switched off, nothing is sent"), 1);
  EXPECT_EQ(CountLogLines("[Telemetry::SendRTP] Sending RTP telemetry data"), 0);

  ASSERT_TRUE(config->SetBool(Telemetry::kTelemetrySetting, true, false, true));
  EXPECT_TRUE(telemetry.SendRTP(nullptr));
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(g_populate.calls, 1);
}

TEST_F(TelemetryTest, CountryCodeOfGeographicalIdentifiers) {
  EXPECT_EQ(sdk::core::GetCountryCodeOfGeoId(GEOID_NOT_AVAILABLE), L"");
  EXPECT_EQ(sdk::core::GetCountryCodeOfGeoId(244), L"US");  // United States
  EXPECT_EQ(sdk::core::GetCountryCodeOfGeoId(94), L"DE");   // Germany
  EXPECT_EQ(sdk::core::GetLocaleLanguageName(0x0407), L"German");
}

}  // namespace
