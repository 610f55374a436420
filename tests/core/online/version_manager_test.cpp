#include "core/online/version_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bus/event_subscriptions.h"
#include "core/online/online_settings.h"
#include "foundation/text/wide_text.h"
#include "foundation/http/local_server.h"
#include "online_test_support.h"

using httptest::LocalServer;
using httptest::Request;
using online_test::Answer;
using sdk::core::EventSubscriptions;
using sdk::core::EventValue;
using sdk::core::EventValueList;
using sdk::core::VersionManager;
using utils::VersionNumber;

namespace {

const char kVersionPath[] = "/api/?action=read&app=tarvexdll&type=available_version";
const char kNotAVersion[] = "[VersionManager::Software::CheckIfOutdated] The answer is not a version number";

// Points the download service at a base address for the life of the object.
class ServiceBase {
 public:
  explicit ServiceBase(const std::wstring& url) { sdk::core::SetDownloadServiceUrlForTesting(url); }
  ~ServiceBase() { sdk::core::SetDownloadServiceUrlForTesting(L""); }
};

std::wstring Base(const LocalServer& server) { return server.Url(L""); }

class VersionManagerTest : public online_test::OnlineTest {};

TEST_F(VersionManagerTest, CompareVersionsIsUnsignedPartByPartAndIgnoresMarks) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    bool greater;
  } cases[] = {
      {L"4.0.0.1", L"4.0.0.0", true},      {L"4.0.0.0", L"4.0.0.0", false}, {L"3.9.9.9", L"4.0.0.0", false},
      {L"4.1.0.0", L"4.0.9.9", true},      {L"4.0.1.0", L"4.0.0.9", true},  {L"5.0.0.0", L"4.9.9.9", true},
      {L"4.0.0.0 beta", L"4.0.0.0", false}, {L"4.0.0.0", L"4.0.0.0 alpha", false},
  };
  for (const Case& item : cases) {
    EXPECT_EQ(VersionManager::CompareVersions(VersionNumber(item.a), VersionNumber(item.b)), item.greater)
        << "a=" << utils::WideToAnsi(item.a) << " b=" << utils::WideToAnsi(item.b);
  }
  // A part read as a negative number compares as a large unsigned one.
  VersionNumber large(L"4.0.0.0");
  large.minor = -1;
  EXPECT_TRUE(VersionManager::CompareVersions(large, VersionNumber(L"4.1.0.0")));
  EXPECT_FALSE(VersionManager::CompareVersions(VersionNumber(L"4.1.0.0"), large));
}

TEST_F(VersionManagerTest, AnswerDecidesStatusAndLogLine) {
  struct Case {
    std::string body;
    int32_t status;
    std::string line;
    std::wstring available;
  } cases[] = {
      {"4.0.0.1", VersionManager::kStatusOutdated,
       "[VersionManager::Software::CheckIfOutdated] Software is outdated (4.0.0.0 => 4.0.0.1)", L"4.0.0.1"},
      {"4.0.0.0", VersionManager::kStatusUpToDate,
       "[VersionManager::Software::CheckIfOutdated] Software up to date (4.0.0.0)", L"4.0.0.0"},
      {"3.9.9.9", VersionManager::kStatusUpToDate,
       "[VersionManager::Software::CheckIfOutdated] Software up to date (4.0.0.0)", L"3.9.9.9"},
      {"4.0.0.0 beta", VersionManager::kStatusUpToDate,
       "[VersionManager::Software::CheckIfOutdated] Software up to date (4.0.0.0)", L"4.0.0.0 beta"},
      {"4.0.0.1\r\n", VersionManager::kStatusOutdated,
       "[VersionManager::Software::CheckIfOutdated] Software is outdated (4.0.0.0 => 4.0.0.1)", L"4.0.0.1"},
      {"4.0.1", VersionManager::kStatusOutdated,
       "[VersionManager::Software::CheckIfOutdated] Software is outdated (4.0.0.0 => 4.0.1.0)", L"4.0.1.0"},
      // Whatever is not a version number is a failed check, not an answer of 0.0.0.0.
      {"no version here", VersionManager::kStatusFailed, kNotAVersion, L"0.0.0.0"},
      {"<html><body>Service unavailable</body></html>", VersionManager::kStatusFailed, kNotAVersion, L"0.0.0.0"},
      {"", VersionManager::kStatusFailed, kNotAVersion, L"0.0.0.0"},
      {"4.0.0.1 <br>", VersionManager::kStatusFailed, kNotAVersion, L"0.0.0.0"},
      {"4.0 beta", VersionManager::kStatusFailed, kNotAVersion, L"0.0.0.0"},
      {"4.0.0.1.5", VersionManager::kStatusFailed, kNotAVersion, L"0.0.0.0"},
      {"4..0.1", VersionManager::kStatusFailed, kNotAVersion, L"0.0.0.0"},
      {"v4.0.0.1", VersionManager::kStatusFailed, kNotAVersion, L"0.0.0.0"},
      // A part a version cannot hold is no answer: it would read as some other number.
      {"99999999999999999999.0.0.0", VersionManager::kStatusFailed, kNotAVersion, L"0.0.0.0"},
      {"2147483648.0.0.0", VersionManager::kStatusFailed, kNotAVersion, L"0.0.0.0"},
      {"4.0.0.4294967296", VersionManager::kStatusFailed, kNotAVersion, L"0.0.0.0"},
      {"4.0.0.2147483647", VersionManager::kStatusOutdated,
       "[VersionManager::Software::CheckIfOutdated] Software is outdated (4.0.0.0 => 4.0.0.2147483647)",
       L"4.0.0.2147483647"},
      // A NUL ends nothing: what follows it is part of the answer.
      {std::string("4.1.0.0 \0<junk>", 15), VersionManager::kStatusFailed, kNotAVersion, L"0.0.0.0"},
      {std::string("4.1.0.0 beta\0", 13), VersionManager::kStatusFailed, kNotAVersion, L"0.0.0.0"},
      {std::string("4.1.0.0\0 beta", 13), VersionManager::kStatusFailed, kNotAVersion, L"0.0.0.0"},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(std::string(item.body.c_str()) + " (" + std::to_string(item.body.size()) + " bytes)");
    std::string body = item.body;
    LocalServer server([body](const Request&) { return Answer(200, body); });
    ASSERT_TRUE(server.Ok());
    ServiceBase base(Base(server));
    int lines_before = CountLogLines(item.line);
    VersionManager manager(L"4.0.0.0", L"tarvexdll", nullptr, L"", L"");
    EXPECT_EQ(manager.GetStatus(VersionManager::kEntryProduct, false), item.status);
    EXPECT_EQ(manager.GetAvailableVersion(VersionManager::kEntryProduct).ToString(), item.available);
    EXPECT_EQ(CountLogLines(item.line) - lines_before, 1);

    std::vector<Request> requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, kVersionPath);
    EXPECT_FALSE(requests[0].HasHeader("User-Agent"));
  }
}

TEST_F(VersionManagerTest, ConstructionChecksAtOnceAndCachedStatusAsksNothing) {
  LocalServer server([](const Request&) { return Answer(200, "4.0.0.1"); });
  ASSERT_TRUE(server.Ok());
  ServiceBase base(Base(server));
  VersionManager manager(L"4.0.0.0", L"tarvexdll", nullptr, L"", L"");
  // The second entry has no application id: up to date without a request.
  EXPECT_EQ(manager.GetStatus(VersionManager::kEntrySecondary, false), VersionManager::kStatusUpToDate);
  EXPECT_EQ(server.Requests().size(), 1u);

  EXPECT_EQ(manager.GetStatus(VersionManager::kEntryProduct, false), VersionManager::kStatusOutdated);
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(manager.GetStatus(VersionManager::kEntryProduct, true), VersionManager::kStatusOutdated);
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(manager.GetStatus(VersionManager::kEntrySecondary, true), VersionManager::kStatusUpToDate);
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(manager.GetStatus(7, true), VersionManager::kStatusNone);
}

TEST_F(VersionManagerTest, SecondEntryWithApplicationIdIsCheckedToo) {
  LocalServer server([](const Request& request) {
    return Answer(200, request.target.find("app=helper&") != std::string::npos ? "2.0.0.0" : "4.0.0.0");
  });
  ASSERT_TRUE(server.Ok());
  ServiceBase base(Base(server));
  VersionManager manager(L"4.0.0.0", L"tarvexdll", nullptr, L"1.5.0.0", L"helper");
  EXPECT_EQ(manager.GetStatus(VersionManager::kEntryProduct, false), VersionManager::kStatusUpToDate);
  EXPECT_EQ(manager.GetStatus(VersionManager::kEntrySecondary, false), VersionManager::kStatusOutdated);
  std::vector<Request> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, kVersionPath);
  EXPECT_EQ(requests[1].target, "/api/?action=read&app=helper&type=available_version");
}

TEST_F(VersionManagerTest, ErrorAnswerFailsAndLaterCheckRecovers) {
  int status = 500;
  LocalServer server([&status](const Request&) { return Answer(status, "4.0.0.1"); });
  ASSERT_TRUE(server.Ok());
  ServiceBase base(Base(server));
  VersionManager manager(L"4.0.0.0", L"tarvexdll", nullptr, L"", L"");
  EXPECT_EQ(manager.GetStatus(VersionManager::kEntryProduct, false), VersionManager::kStatusFailed);
  EXPECT_EQ(manager.GetAvailableVersion(VersionManager::kEntryProduct).ToString(), L"0.0.0.0");
  status = 200;
  EXPECT_EQ(manager.GetStatus(VersionManager::kEntryProduct, true), VersionManager::kStatusOutdated);
  EXPECT_EQ(manager.GetAvailableVersion(VersionManager::kEntryProduct).ToString(), L"4.0.0.1");
}

TEST_F(VersionManagerTest, UnresolvedHostFlushesTheCacheOnlyBeforeAnyCompletedCheck) {
  ServiceBase base(L"https://tx-version-check.invalid");
  const std::string flush_line =
      "[VersionManager::Software::CheckIfOutdated] DNS error while checking version, flushing DNS cache...";
  VersionManager manager(L"4.0.0.0", L"tarvexdll", nullptr, L"", L"");
  EXPECT_EQ(manager.GetStatus(VersionManager::kEntryProduct, false), VersionManager::kStatusFailed);
  EXPECT_EQ(CountLogLines(flush_line), 1);
  EXPECT_EQ(manager.GetStatus(VersionManager::kEntryProduct, true), VersionManager::kStatusFailed);
  EXPECT_EQ(CountLogLines(flush_line), 1);
}

// The proxy and its credentials come from the bus. Only https to a host that is not loopback goes
// through a proxy: the proxy here sees the tunnel asked for and refuses it, so the check fails.
TEST_F(VersionManagerTest, ProxyComesFromTheBus) {
  LocalServer proxy([](const Request&) { return Answer(407, ""); });
  ASSERT_TRUE(proxy.Ok());
  std::shared_ptr<EventSubscriptions> bus = EventSubscriptions::Create();
  static std::wstring proxy_url;
  proxy_url = proxy.Url(L"");
  int owner = 0;
  bus->Subscribe(L"get_proxy_url", &owner, [](void*, const EventValueList&) { return EventValue(proxy_url); },
                 nullptr, 10);
  bus->Subscribe(L"get_proxy_user", &owner, [](void*, const EventValueList&) { return EventValue(L"agent"); },
                 nullptr, 10);
  bus->Subscribe(L"get_proxy_password", &owner, [](void*, const EventValueList&) { return EventValue(L"s3cret"); },
                 nullptr, 10);
  ServiceBase base(L"https://tx-version.invalid");
  VersionManager manager(L"4.0.0.0", L"tarvexdll", bus, L"", L"");
  EXPECT_EQ(manager.GetStatus(VersionManager::kEntryProduct, false), VersionManager::kStatusFailed);
  std::vector<Request> requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "CONNECT");
  EXPECT_EQ(requests[0].target, "tx-version.invalid:443");
  // "agent:s3cret" in base64.
  EXPECT_EQ(requests[0].Header("Proxy-Authorization"), "Basic YWdlbnQ6czNjcmV0");
  EXPECT_FALSE(LogContains("s3cret"));
}

}  // namespace
