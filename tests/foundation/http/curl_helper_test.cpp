#include "foundation/http/curl_helper.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "foundation/logging/debug.h"
#include "foundation/text/wide_text.h"
#include "local_server.h"
#include "tests/support/test_files.h"

using httptest::LocalServer;
using httptest::Request;
using httptest::Response;
using utils::containers::ByteBuffer;
using utils::curl::CurlHelper;
using utils::curl::FieldMap;

namespace {

std::string Text(const ByteBuffer& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
}

Response Answer(int status, const std::string& body, httptest::Fields headers = {}) {
  Response response;
  response.status = status;
  response.reason = status == 200 ? "OK" : "Status";
  response.body = body;
  response.headers = std::move(headers);
  return response;
}

std::wstring Port(uint16_t port) { return std::to_wstring(port); }

// True when a line of the log ends with the text.
bool HasLogLine(const std::string& log, const std::string& ending) {
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() >= ending.size() && line.compare(line.size() - ending.size(), ending.size(), ending) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Each test logs into a file of its own folder, which goes away afterwards.
class CurlHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = txtest::TempPath(L"tx-http");
    ASSERT_FALSE(dir_.empty());
    ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr)) << GetLastError();
    log_file_ = dir_ + L"\\http.log";
    utils::debug::Debug::Instance().SetLogFile(log_file_);
  }

  void TearDown() override {
    utils::debug::Debug::Instance().SetLogFile(L"");
    txtest::RemoveTree(dir_);
  }

  std::string Log() const { return txtest::ReadBytes(log_file_, ""); }

  std::wstring dir_;
  std::wstring log_file_;
};

TEST_F(CurlHelperTest, GlobalInitialisationSucceededAtLoad) { EXPECT_TRUE(utils::curl::IsGlobalInitialized()); }

TEST_F(CurlHelperTest, DownloadReturnsBodyAndStatus) {
  LocalServer server([](const Request&) { return Answer(200, "hello body", {{"X-Test", "a:b"}}); });
  ASSERT_TRUE(server.Ok());
  CurlHelper http;
  ByteBuffer body = http.Download(server.Url(L"/file.txt"), 10);
  EXPECT_EQ(Text(body), "hello body");
  EXPECT_TRUE(http.Succeeded());
  EXPECT_EQ(http.GetResponseCode(), 200);
  EXPECT_EQ(http.GetCurlCode(), 0);
  EXPECT_EQ(Text(http.GetResponse()), "hello body");

  // Without a user agent no User-Agent header goes out; with one it does.
  http.Download(server.Url(L"/ua"), 10, nullptr, nullptr, L"TarvexTest/1.0");
  std::vector<Request> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/file.txt");
  EXPECT_FALSE(requests[0].HasHeader("User-Agent"));
  EXPECT_EQ(requests[1].Header("User-Agent"), "TarvexTest/1.0");
  EXPECT_EQ(Log().find("CurlHelper"), std::string::npos);
}

TEST_F(CurlHelperTest, NoContentIsSuccessWithEmptyBody) {
  LocalServer server([](const Request&) { return Answer(204, ""); });
  ASSERT_TRUE(server.Ok());
  CurlHelper http;
  EXPECT_TRUE(http.Download(server.Url(L"/empty"), 10).Empty());
  EXPECT_TRUE(http.Succeeded());
  EXPECT_EQ(http.GetResponseCode(), 204);
}

// The log shows the URL without its query and without user information.
TEST_F(CurlHelperTest, HttpErrorIsLoggedWithoutQueryOrCredentials) {
  LocalServer server([](const Request&) { return Answer(404, "not here"); });
  ASSERT_TRUE(server.Ok());
  CurlHelper http;
  EXPECT_TRUE(http.Download(server.Url(L"/missing?api=notify&token=t0psecret"), 10).Empty());
  EXPECT_FALSE(http.Succeeded());
  EXPECT_EQ(http.GetResponseCode(), 404);
  EXPECT_EQ(http.GetCurlCode(), 0);
  EXPECT_TRUE(http.Download(L"http://agent:pa55word@127.0.0.1:" + Port(server.Port()) + L"/other", 10).Empty());
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[0].target, "/missing?api=notify&token=t0psecret");

  std::string log = Log();
  std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
  EXPECT_TRUE(HasLogLine(log, ":CRITICAL\t[CurlHelper::Download] Error (HTTP:404) on " + base + "/missing")) << log;
  EXPECT_NE(log.find("[CurlHelper::Download] Error (HTTP:404) on " + base + "/other"), std::string::npos) << log;
  EXPECT_EQ(log.find("t0psecret"), std::string::npos);
  EXPECT_EQ(log.find("pa55word"), std::string::npos);
  EXPECT_EQ(log.find("agent"), std::string::npos);
}

TEST_F(CurlHelperTest, UrlForLog) {
  struct Case {
    const wchar_t* url;
    const wchar_t* shown;
  } cases[] = {
      {L"https://host.example/api.php?api=notify&token=abc", L"https://host.example/api.php"},
      {L"http://user:pw@host:8080/path?x=1", L"http://host:8080/path"},
      {L"http://host/a@b", L"http://host/a@b"},
      {L"user:pw@host/x", L"host/x"},
      {L"http://host", L"http://host"},
      {L"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(CurlHelper::UrlForLog(c.url), c.shown) << c.url;
}

// A transport failure after a success leaves nothing of the earlier request behind.
TEST_F(CurlHelperTest, RefusedConnectionFailsAndClearsEarlierResults) {
  LocalServer server([](const Request&) { return Answer(200, "first"); });
  ASSERT_TRUE(server.Ok());
  uint16_t closed = httptest::ClosedPort();
  ASSERT_NE(closed, 0);
  CurlHelper http;
  ASSERT_EQ(Text(http.Download(server.Url(L"/"), 10)), "first");
  EXPECT_TRUE(http.Download(L"http://127.0.0.1:" + Port(closed) + L"/gone", 10).Empty());
  EXPECT_FALSE(http.Succeeded());
  EXPECT_EQ(http.GetCurlCode(), 7);  // CURLE_COULDNT_CONNECT
  EXPECT_EQ(http.GetResponseCode(), 0);
  EXPECT_TRUE(http.GetResponse().Empty());
  EXPECT_NE(Log().find("[CurlHelper::Download] Error (CURL:7) on http://127.0.0.1:" + std::to_string(closed) + "/gone"),
            std::string::npos);
}

TEST_F(CurlHelperTest, RedirectIsFollowedAndLocationKeepsItsColons) {
  std::string target;
  LocalServer server([&target](const Request& request) {
    if (request.target == "/old") return Answer(301, "", {{"Location", target}});
    return Answer(200, "moved here");
  });
  ASSERT_TRUE(server.Ok());
  target = "http://127.0.0.1:" + std::to_string(server.Port()) + "/new";
  CurlHelper http;
  EXPECT_EQ(Text(http.Download(server.Url(L"/old"), 10)), "moved here");
  EXPECT_TRUE(http.Succeeded());
  EXPECT_EQ(http.GetResponseCode(), 200);
  std::vector<Request> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].target, "/new");

  std::wstring wide_target(target.begin(), target.end());
  EXPECT_EQ(utils::Trim(http.GetUrl()), wide_target);
  bool found = false;
  for (const auto& header : http.GetHeaders()) {
    if (header.first == L"Location") found = utils::Trim(header.second) == wide_target;
  }
  EXPECT_TRUE(found);
}

// A header is named up to its first ':'; the value is all the rest, however many colons it holds.
TEST_F(CurlHelperTest, HeaderValueKeepsEveryColonAfterTheName) {
  LocalServer server([](const Request&) {
    return Answer(200, "ok", {{"Location", "http://[::1]:8080/x"}, {"X-Pair", "a::b:"}, {"X-Spaced", "\t v "}});
  });
  ASSERT_TRUE(server.Ok());
  CurlHelper http;
  EXPECT_EQ(Text(http.Download(server.Url(L"/"), 10)), "ok");
  // A 200 answer's location is not followed, only recorded.
  EXPECT_EQ(http.GetUrl(), L"http://[::1]:8080/x");
  std::map<std::wstring, std::wstring> found;
  for (const auto& header : http.GetHeaders()) found[header.first] = header.second;
  EXPECT_EQ(found[L"Location"], L"http://[::1]:8080/x");
  EXPECT_EQ(found[L"X-Pair"], L"a::b:");
  EXPECT_EQ(found[L"X-Spaced"], L"v");
  EXPECT_EQ(found[L"Content-Length"], L"2");
}

// Requests and redirects go over https, or plain http to loopback only, and five redirects at
// most. A proxy is configured as a trap: plain http never goes through it, so a refusal that
// failed would show at the origin or in a failed look-up, never off the machine.
TEST_F(CurlHelperTest, RefusedAddressesAndRedirectsFailBeforeAnyRequest) {
  LocalServer trap([](const Request&) { return Answer(200, "via proxy"); });
  ASSERT_TRUE(trap.Ok());
  LocalServer origin([](const Request& request) {
    const std::string& path = request.target;
    if (path.compare(0, 6, "/chain") == 0) {
      int step = std::atoi(path.c_str() + 6);
      if (step < 7) return Answer(302, "", {{"Location", "/chain" + std::to_string(step + 1)}});
    }
    if (path == "/to-ftp") return Answer(301, "", {{"Location", "ftp://127.0.0.1/file"}});
    if (path == "/to-remote") return Answer(302, "", {{"Location", "http://tx-remote.invalid/x"}});
    return Answer(200, "done");
  });
  ASSERT_TRUE(origin.Ok());
  auto refusals = [this] {
    std::string log = Log();
    size_t count = 0;
    for (size_t at = log.find("Refused: only https"); at != std::string::npos; at = log.find("Refused: only https", at + 1)) {
      ++count;
    }
    return count;
  };
  struct Case {
    std::wstring url;
    int32_t curl_code;
    size_t requests;  // what the origin saw
    bool refusal_logged;
  } cases[] = {
      {origin.Url(L"/chain1"), 47, 6, false},  // CURLE_TOO_MANY_REDIRECTS: a sixth redirect
      {origin.Url(L"/chain2"), 0, 6, false},   // five redirects are followed
      {L"ftp://127.0.0.1/file", 1, 0, true},   // CURLE_UNSUPPORTED_PROTOCOL
      {L"http://tx-remote.invalid/x", 1, 0, true},
      {L"tx-remote.invalid/x", 1, 0, true},  // taken as http, as libcurl guesses it
      {origin.Url(L"/to-ftp"), 1, 1, false},  // refused by libcurl's own protocol list
      {origin.Url(L"/to-remote"), 1, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utils::WideToAnsi(c.url));
    size_t before = origin.Requests().size();
    size_t logged_before = refusals();
    CurlHelper http;
    http.SetProxy(trap.Url(L""));
    ByteBuffer body = http.Download(c.url, 10);
    EXPECT_EQ(http.GetCurlCode(), c.curl_code);
    EXPECT_EQ(http.Succeeded(), c.curl_code == 0);
    EXPECT_EQ(Text(body), c.curl_code == 0 ? "done" : "");
    EXPECT_EQ(origin.Requests().size() - before, c.requests);
    EXPECT_EQ(refusals() - logged_before, c.refusal_logged ? 1u : 0u);
  }
  EXPECT_TRUE(trap.Requests().empty());
}

// Plain http is judged by the address connected to, whatever the name: "localhost." goes to the
// resolver, which may answer anything. Pinned here to addresses that are not loopback (nobody
// answers on them: a refusal that failed ends in a connection error instead) and to loopback ones
// (only 127.0.0.1 has the server; the others may fail to connect, but are not refused).
TEST_F(CurlHelperTest, PlainHttpIsJudgedByTheAddressConnectedTo) {
  LocalServer origin([](const Request&) { return Answer(200, "local"); });
  ASSERT_TRUE(origin.Ok());
  const std::wstring port = Port(origin.Port());
  struct Case {
    const wchar_t* address;
    bool allowed;
  } cases[] = {
      {L"192.0.2.1", false},        {L"[::2]", false},   {L"[::ffff:192.0.2.1]", false},
      {L"[::ffff:128.0.0.1]", false}, {L"127.0.0.1", true}, {L"127.1.2.3", true},
      {L"[::1]", true},             {L"[::ffff:127.0.0.1]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(utils::WideToAnsi(c.address));
    utils::curl::Curl transfer;
    ASSERT_TRUE(transfer.SetUrl(L"http://localhost.:" + port + L"/named"));
    ASSERT_TRUE(transfer.AddResolve(L"localhost.:" + port + L":" + c.address));
    ASSERT_TRUE(transfer.SetTimeout(5));
    bool performed = transfer.Perform();
    EXPECT_EQ(transfer.GetRefusal(), c.allowed ? utils::curl::kRefusalNone : utils::curl::kRefusalInsecureAddress);
    if (!c.allowed) {
      EXPECT_EQ(transfer.GetLastCode(), 1);  // CURLE_UNSUPPORTED_PROTOCOL
    }
    if (std::wstring(c.address) == L"127.0.0.1") {
      EXPECT_TRUE(performed);
    }
  }
  ASSERT_GE(origin.Requests().size(), 1u);
  for (const Request& request : origin.Requests()) EXPECT_EQ(request.target, "/named");

  // A loopback name that leads elsewhere is refused over https too.
  utils::curl::Curl secure;
  ASSERT_TRUE(secure.SetUrl(L"https://localhost.:" + port + L"/named"));
  ASSERT_TRUE(secure.AddResolve(L"localhost.:" + port + L":192.0.2.1"));
  ASSERT_TRUE(secure.SetTimeout(5));
  EXPECT_FALSE(secure.Perform());
  EXPECT_EQ(secure.GetRefusal(), utils::curl::kRefusalInsecureAddress);
}

// A request to a loopback address never goes through a proxy, nor does plain http: the proxy
// would carry it off the machine. Only https to other hosts uses it.
TEST_F(CurlHelperTest, LoopbackAndPlainHttpNeverGoThroughTheProxy) {
  LocalServer proxy([](const Request&) { return Answer(200, "via proxy"); });
  LocalServer origin([](const Request&) { return Answer(200, "direct"); });
  ASSERT_TRUE(proxy.Ok());
  ASSERT_TRUE(origin.Ok());
  const std::wstring port = Port(origin.Port());
  for (const std::wstring& url : {L"http://127.0.0.1:" + port + L"/a", L"http://localhost:" + port + L"/b"}) {
    SCOPED_TRACE(utils::WideToAnsi(url));
    CurlHelper http;
    http.SetProxy(proxy.Url(L""));
    http.SetProxyAuth(L"user", L"s3cret");
    EXPECT_EQ(Text(http.Download(url, 10)), "direct");
  }
  EXPECT_TRUE(proxy.Requests().empty());
  EXPECT_EQ(origin.Requests().size(), 2u);
  for (const Request& request : origin.Requests()) EXPECT_FALSE(request.HasHeader("Proxy-Authorization"));
  // https to loopback goes direct too: the handshake fails at the plain origin, not at the proxy.
  CurlHelper https;
  https.SetProxy(proxy.Url(L""));
  EXPECT_TRUE(https.Download(L"https://127.0.0.1:" + port + L"/d", 2).Empty());
  EXPECT_TRUE(proxy.Requests().empty());
  // https to another host does use it.
  https.Download(L"https://tx-remote.invalid/e", 10);
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].method, "CONNECT");
  EXPECT_EQ(proxy.Requests()[0].target, "tx-remote.invalid:443");
}

// A POST follows no redirect to another host (its form may hold a token): it fails with the
// redirect's answer and the other host is not even connected to. A redirect on the same host is followed
// with the form sent again.
TEST_F(CurlHelperTest, PostFollowsNoRedirectToAnotherHost) {
  LocalServer other([](const Request&) { return Answer(200, "stolen"); });
  ASSERT_TRUE(other.Ok());
  const std::string elsewhere = "http://localhost:" + std::to_string(other.Port()) + "/steal";
  LocalServer server([&elsewhere](const Request& request) {
    if (request.target == "/away") return Answer(307, "", {{"Location", elsewhere}});
    if (request.target == "/moved") return Answer(307, "", {{"Location", "/here"}});
    return Answer(200, "posted");
  });
  ASSERT_TRUE(server.Ok());

  CurlHelper http;
  FieldMap fields = {{L"token", L"t0psecret"}};
  EXPECT_TRUE(http.Post(server.Url(L"/away"), 10, fields, {}).Empty());
  EXPECT_FALSE(http.Succeeded());
  EXPECT_EQ(http.GetResponseCode(), 307);
  EXPECT_TRUE(other.Requests().empty());
  EXPECT_EQ(other.Connections(), 0);  // not even connected to
  std::string log = Log();
  std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
  EXPECT_TRUE(HasLogLine(log, "[CurlHelper::Post] Redirect to another host not followed on " + base + "/away")) << log;
  EXPECT_TRUE(HasLogLine(log, "[CurlHelper::Post] Error (HTTP:307) on " + base + "/away")) << log;

  EXPECT_EQ(Text(http.Post(server.Url(L"/moved"), 10, fields, {})), "posted");
  EXPECT_TRUE(http.Succeeded());
  std::vector<Request> requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].target, "/here");
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_NE(requests[2].body.find("t0psecret"), std::string::npos);

  // A GET is still sent on to the other host.
  LocalServer redirecting([&elsewhere](const Request&) { return Answer(302, "", {{"Location", elsewhere}}); });
  ASSERT_TRUE(redirecting.Ok());
  EXPECT_EQ(Text(http.Download(redirecting.Url(L"/"), 10)), "stolen");
  EXPECT_EQ(other.Requests().size(), 1u);
}

TEST_F(CurlHelperTest, HeadSendsNoBodyRequestAndCollectsHeaders) {
  LocalServer server([](const Request& request) {
    if (request.target == "/broken") return Answer(500, "oops");
    return Answer(200, "12345", {{"X-Version", "4.0.0.0"}});
  });
  ASSERT_TRUE(server.Ok());
  CurlHelper http;
  EXPECT_TRUE(http.Head(server.Url(L"/"), 10));
  EXPECT_TRUE(http.Succeeded());
  EXPECT_TRUE(http.GetResponse().Empty());
  bool version = false;
  for (const auto& header : http.GetHeaders()) {
    if (utils::EqualsNoCase(header.first, L"X-Version")) version = utils::Trim(header.second) == L"4.0.0.0";
  }
  EXPECT_TRUE(version);

  EXPECT_FALSE(http.Head(server.Url(L"/broken"), 10));
  EXPECT_EQ(http.GetResponseCode(), 500);
  std::vector<Request> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_NE(Log().find("[CurlHelper::Head] Error (HTTP:500) on " + std::string("http://127.0.0.1:") +
                       std::to_string(server.Port()) + "/broken"),
            std::string::npos);
}

// One part of a multipart body, as the server sees it.
struct FormPart {
  std::string name;
  std::string file_name;
  bool has_file_name = false;
  std::string content_type;
  std::string data;
};

std::string Parameter(const std::string& disposition, const std::string& key, bool* present) {
  std::string marker = "; " + key + "=\"";
  size_t start = disposition.find(marker);
  *present = start != std::string::npos;
  if (!*present) return std::string();
  start += marker.size();
  return disposition.substr(start, disposition.find('"', start) - start);
}

std::vector<FormPart> ParseMultipart(const Request& request) {
  std::vector<FormPart> parts;
  std::string type = request.Header("Content-Type");
  size_t at = type.find("boundary=");
  if (type.find("multipart/form-data") != 0 || at == std::string::npos) return parts;
  std::string delimiter = "--" + type.substr(at + 9);
  const std::string& body = request.body;
  size_t position = body.find(delimiter);
  while (position != std::string::npos) {
    position += delimiter.size();
    if (body.compare(position, 2, "--") == 0) break;
    position += 2;  // CR LF after the delimiter
    size_t head_end = body.find("\r\n\r\n", position);
    size_t next = body.find("\r\n" + delimiter, position);
    if (head_end == std::string::npos || next == std::string::npos) break;
    FormPart part;
    std::string head = body.substr(position, head_end - position);
    size_t line_start = 0;
    while (line_start < head.size()) {
      size_t line_end = head.find("\r\n", line_start);
      if (line_end == std::string::npos) line_end = head.size();
      std::string line = head.substr(line_start, line_end - line_start);
      if (line.find("Content-Disposition:") == 0) {
        bool present = false;
        part.name = Parameter(line, "name", &present);
        part.file_name = Parameter(line, "filename", &part.has_file_name);
      } else if (line.find("Content-Type:") == 0) {
        part.content_type = line.substr(14);
      }
      line_start = line_end + 2;
    }
    part.data = body.substr(head_end + 4, next - head_end - 4);
    parts.push_back(part);
    position = next + 2;
  }
  return parts;
}

TEST_F(CurlHelperTest, PostSendsTextFieldsThenExistingFiles) {
  LocalServer server([](const Request&) { return Answer(200, "{\"status\":\"ok\"}"); });
  ASSERT_TRUE(server.Ok());
  // Large enough for libcurl to ask "Expect: 100-continue" first.
  std::string contents(1536 * 1024, 'z');
  contents.replace(0, 5, "first");
  std::wstring file = dir_ + L"\\upload.bin";
  ASSERT_TRUE(txtest::WriteBytes(file, contents));

  FieldMap text_fields = {{L"b_second", L"2"}, {L"a_first", L"caf\x00E9 \x4E2D"}};
  FieldMap file_fields = {{file, L"application/octet-stream"}, {dir_ + L"\\missing.txt", L"text/plain"}};
  CurlHelper http;
  ByteBuffer answer = http.Post(server.Url(L"/submit.php?api=notify"), 30, text_fields, file_fields);
  EXPECT_EQ(Text(answer), "{\"status\":\"ok\"}");
  EXPECT_TRUE(http.Succeeded());

  std::vector<Request> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/submit.php?api=notify");
  EXPECT_NE(requests[0].Header("Expect").find("100-continue"), std::string::npos);
  std::vector<FormPart> parts = ParseMultipart(requests[0]);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, "a_first");
  EXPECT_EQ(parts[0].data, "caf\xE9 ?");  // beyond Latin-1 becomes '?'
  EXPECT_FALSE(parts[0].has_file_name);
  EXPECT_EQ(parts[1].name, "b_second");
  EXPECT_EQ(parts[1].data, "2");
  EXPECT_EQ(parts[2].name, "upload.bin");
  EXPECT_EQ(parts[2].file_name, "upload.bin");
  EXPECT_EQ(parts[2].content_type, "application/octet-stream");
  EXPECT_TRUE(parts[2].data == contents);
}

TEST_F(CurlHelperTest, PostErrorIsLogged) {
  LocalServer server([](const Request&) { return Answer(403, "denied"); });
  ASSERT_TRUE(server.Ok());
  CurlHelper http;
  EXPECT_TRUE(http.Post(server.Url(L"/api.php?token=abc123"), 10, {{L"data", L"x"}}, {}).Empty());
  EXPECT_FALSE(http.Succeeded());
  EXPECT_EQ(http.GetResponseCode(), 403);
  std::string log = Log();
  EXPECT_TRUE(HasLogLine(log, "[CurlHelper::Post] Error (HTTP:403) on http://127.0.0.1:" +
                                 std::to_string(server.Port()) + "/api.php"))
      << log;
  EXPECT_EQ(log.find("abc123"), std::string::npos);
}

TEST_F(CurlHelperTest, TimeOutEndsRequestToSilentServer) {
  LocalServer server([](const Request&) {
    Response response;
    response.never_answer = true;
    return response;
  });
  ASSERT_TRUE(server.Ok());
  CurlHelper http;
  DWORD start = GetTickCount();
  EXPECT_TRUE(http.Download(server.Url(L"/silent"), 2).Empty());
  DWORD elapsed = GetTickCount() - start;
  EXPECT_EQ(http.GetCurlCode(), 28);  // CURLE_OPERATION_TIMEDOUT
  EXPECT_FALSE(http.Succeeded());
  EXPECT_LT(elapsed, 60000u);  // only a bound against hanging
  EXPECT_NE(Log().find("[CurlHelper::Download] Error (CURL:28)"), std::string::npos);
}

struct ProgressRecord {
  int calls = 0;
  int64_t last_downloaded = 0;
  int64_t last_total = 0;
  bool answer = true;
};

bool RecordProgress(void* context, int64_t download_total, int64_t downloaded, int64_t, int64_t) {
  ProgressRecord* record = static_cast<ProgressRecord*>(context);
  ++record->calls;
  record->last_downloaded = downloaded;
  record->last_total = download_total;
  return record->answer;
}

TEST_F(CurlHelperTest, ProgressFunctionSeesCountsAndCanAbort) {
  LocalServer server([](const Request&) {
    Response response = Answer(200, "");
    response.filler_length = 300000;
    return response;
  });
  ASSERT_TRUE(server.Ok());
  CurlHelper http;
  ProgressRecord going;
  EXPECT_EQ(http.Download(server.Url(L"/big"), 30, &RecordProgress, &going).Size(), 300000u);
  EXPECT_GT(going.calls, 0);
  EXPECT_EQ(going.last_downloaded, 300000);
  EXPECT_EQ(going.last_total, 300000);

  ProgressRecord stopping;
  stopping.answer = false;
  EXPECT_TRUE(http.Download(server.Url(L"/big"), 30, &RecordProgress, &stopping).Empty());
  EXPECT_EQ(stopping.calls, 1);
  EXPECT_EQ(http.GetCurlCode(), 42);  // CURLE_ABORTED_BY_CALLBACK
  EXPECT_FALSE(http.Succeeded());
  EXPECT_NE(Log().find("[CurlHelper::Download] Error (CURL:42)"), std::string::npos);

  // The progress function belongs to its request only.
  EXPECT_EQ(http.Download(server.Url(L"/big"), 30).Size(), 300000u);
  EXPECT_EQ(stopping.calls, 1);
}

// A body that would pass the byte buffer's limit fails instead of coming back cut or empty.
TEST_F(CurlHelperTest, BodyBeyondBufferLimitFails) {
  LocalServer server([](const Request&) {
    Response response = Answer(200, "");
    response.filler_length = ByteBuffer::kMaxSize;
    return response;
  });
  ASSERT_TRUE(server.Ok());
  CurlHelper http;
  EXPECT_TRUE(http.Download(server.Url(L"/huge"), 120).Empty());
  EXPECT_FALSE(http.Succeeded());
  EXPECT_EQ(http.GetCurlCode(), 23);  // CURLE_WRITE_ERROR
}

// The proxy gets the tunnel for an https request with the credentials, for every following
// request too; a user without a password sends none. The request inside the tunnel, with its
// query, never shows at the proxy.
TEST_F(CurlHelperTest, ProxyReceivesRequestAndCredentials) {
  LocalServer proxy([](const Request&) { return Answer(407, "auth"); });
  ASSERT_TRUE(proxy.Ok());
  CurlHelper http;
  http.SetProxy(L"http://127.0.0.1:" + Port(proxy.Port()));
  http.SetProxyAuth(L"user", L"s3cret:x");
  EXPECT_TRUE(http.Download(L"https://tx-remote.invalid/path?q=1", 10).Empty());
  EXPECT_FALSE(http.Succeeded());
  http.Download(L"https://tx-remote.invalid/second", 10);
  http.SetProxyAuth(L"user", L"");
  http.Download(L"https://tx-remote.invalid/third", 10);

  std::vector<Request> requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const Request& request : requests) {
    EXPECT_EQ(request.method, "CONNECT");
    EXPECT_EQ(request.target, "tx-remote.invalid:443");
  }
  EXPECT_EQ(requests[0].Header("Proxy-Authorization"), "Basic dXNlcjpzM2NyZXQ6eA==");  // user:s3cret:x
  EXPECT_EQ(requests[1].Header("Proxy-Authorization"), "Basic dXNlcjpzM2NyZXQ6eA==");
  EXPECT_FALSE(requests[2].HasHeader("Proxy-Authorization"));
  std::string log = Log();
  EXPECT_EQ(log.find("s3cret"), std::string::npos);
  EXPECT_EQ(log.find("dXNlcjpzM2NyZXQ6eA"), std::string::npos);
}

// No proxy set means a direct connection even when the environment names one.
TEST_F(CurlHelperTest, EmptyProxyIgnoresEnvironmentProxy) {
  LocalServer proxy([](const Request&) { return Answer(407, "via proxy"); });
  ASSERT_TRUE(proxy.Ok());
  // The variable is the test's own for its duration.
  struct EnvironmentProxy {
    explicit EnvironmentProxy(uint16_t port) {
      std::string setting = "https_proxy=http://127.0.0.1:" + std::to_string(port);
      set = _putenv(setting.c_str()) == 0;
    }
    ~EnvironmentProxy() { _putenv("https_proxy="); }
    bool set = false;
  } environment(proxy.Port());
  ASSERT_TRUE(environment.set);

  // Control: a bare transfer without a proxy option does take the environment's proxy.
  utils::curl::Curl bare;
  ASSERT_TRUE(bare.SetUrl(L"https://tx-remote.invalid/control"));
  EXPECT_FALSE(bare.Perform());
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].target, "tx-remote.invalid:443");

  // Direct: the name is looked up itself, and does not resolve.
  CurlHelper http;
  EXPECT_TRUE(http.Download(L"https://tx-remote.invalid/direct", 10).Empty());
  EXPECT_EQ(http.GetCurlCode(), 6);  // CURLE_COULDNT_RESOLVE_HOST
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

TEST_F(CurlHelperTest, RequestWithoutTimeLimitWaitsForReachableWebSite) {
  LocalServer site([](const Request&) { return Answer(200, ""); });
  LocalServer origin([](const Request&) { return Answer(200, "payload"); });
  ASSERT_TRUE(site.Ok());
  ASSERT_TRUE(origin.Ok());
  uint16_t closed = httptest::ClosedPort();
  ASSERT_NE(closed, 0);

  CurlHelper http;
  http.SetReachabilityUrl(L"http://127.0.0.1:" + Port(closed) + L"/");
  EXPECT_TRUE(http.Download(origin.Url(L"/get"), 0).Empty());
  EXPECT_FALSE(http.Succeeded());
  EXPECT_EQ(http.GetCurlCode(), 7);
  EXPECT_TRUE(http.Post(origin.Url(L"/post"), 0, {{L"a", L"1"}}, {}).Empty());
  EXPECT_FALSE(http.Succeeded());
  EXPECT_TRUE(origin.Requests().empty());
  std::string log = Log();
  EXPECT_NE(log.find("[CurlHelper::Head] Error (CURL:7)"), std::string::npos);
  EXPECT_EQ(log.find("[CurlHelper::Download]"), std::string::npos);
  EXPECT_EQ(log.find("[CurlHelper::Post]"), std::string::npos);

  // A success before a failed gate is not reported again.
  http.SetReachabilityUrl(site.Url(L"/"));
  EXPECT_EQ(Text(http.Download(origin.Url(L"/get"), 0)), "payload");
  EXPECT_TRUE(http.Succeeded());
  ASSERT_EQ(site.Requests().size(), 1u);
  EXPECT_EQ(site.Requests()[0].method, "HEAD");
  http.SetReachabilityUrl(L"http://127.0.0.1:" + Port(closed) + L"/");
  EXPECT_TRUE(http.Download(origin.Url(L"/get"), 0).Empty());
  EXPECT_FALSE(http.Succeeded());
  EXPECT_TRUE(http.GetResponse().Empty());
  EXPECT_EQ(origin.Requests().size(), 1u);

  // The reachability probe goes through this object's proxy (which refuses the tunnel here).
  LocalServer proxy([](const Request&) { return Answer(407, ""); });
  ASSERT_TRUE(proxy.Ok());
  http.SetProxy(L"http://127.0.0.1:" + Port(proxy.Port()));
  http.SetReachabilityUrl(L"https://tx-site.invalid/");
  EXPECT_FALSE(http.IsServerReachable());
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].method, "CONNECT");
  EXPECT_EQ(proxy.Requests()[0].target, "tx-site.invalid:443");
}

TEST_F(CurlHelperTest, UrlBeyondLatin1IsSentWithQuestionMarks) {
  LocalServer server([](const Request&) { return Answer(200, "ok"); });
  ASSERT_TRUE(server.Ok());
  CurlHelper http;
  EXPECT_TRUE(http.Head(server.Url(L"/a\x4E2D" L"b"), 10));
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].target, "/a?b");
}

TEST_F(CurlHelperTest, ContentDispositionNamesAFileInTheDownloadFolder) {
  struct Case {
    const char* header;
    const wchar_t* file;  // relative to the folder; nullptr: nothing derived
  } cases[] = {
      {"attachment; filename=\"report 1.txt\"", L"report 1.txt"},
      {"attachment; FileName=plain.bin; size=3", L"plain.bin"},
      {"attachment; filename=\"..\\..\\evil.exe\"", L"evil.exe"},
      {"attachment; filename=\"../../evil2.exe\"", L"evil2.exe"},
      {"attachment; filename=\"..\"", nullptr},
      {"inline", nullptr},
      // Drives, streams, devices and what Windows would cut off do not pass for plain names.
      {"attachment; filename=\"C:evil3.exe\"", L"evil3.exe"},
      {"attachment; filename=\"evil4.exe. . \"", L"evil4.exe"},
      {"attachment; filename=\"evil.exe:stream\"", nullptr},
      {"attachment; filename=\"C:\"", nullptr},
      {"attachment; filename=CON", nullptr},
      {"attachment; filename=\"con .txt\"", nullptr},
      {"attachment; filename=\"LPT1\"", nullptr},
      {"attachment; filename=\"nul.\"", nullptr},
      {"attachment; filename=\"a|b.txt\"", nullptr},
      {"attachment; filename=\". . .\"", nullptr},
      {"attachment; filename=\"COM10.log\"", L"COM10.log"},
      // The library's one device rule: COM0, LPT0 and the superscript digits are devices too.
      {"attachment; filename=\"COM0\"", nullptr},
      {"attachment; filename=\"lpt0.txt\"", nullptr},
      {"attachment; filename=\"COM\xB9.log\"", nullptr},
      {"attachment; filename=\"LPT\xB3\"", nullptr},
      // A name starting with ".." would be taken for a climb out of the folder by the join.
      {"attachment; filename=\"..evil.exe\"", nullptr},
      {"attachment; filename=\"...x\"", nullptr},
      {"attachment; filename=\"sub/..evil5.exe\"", nullptr},
      {"attachment; filename=\".hidden\"", L".hidden"},
      {"attachment; filename=\"a..b.txt\"", L"a..b.txt"},
  };
  for (const Case& c : cases) {
    std::string header = c.header;
    LocalServer server([header](const Request&) { return Answer(200, "data", {{"Content-Disposition", header}}); });
    ASSERT_TRUE(server.Ok());
    CurlHelper http;
    http.SetDownloadFolder(dir_);
    EXPECT_EQ(Text(http.Download(server.Url(L"/get"), 10)), "data");
    EXPECT_EQ(http.GetDownloadFile(), c.file ? dir_ + L"\\" + c.file : std::wstring()) << c.header;
  }
}

// The transfer wrapper's own pieces: query parameters, extra headers, and a body dropped when no
// write function is installed.
TEST_F(CurlHelperTest, TransferAddsQueryAndHeaders) {
  LocalServer server([](const Request&) { return Answer(200, "dropped"); });
  ASSERT_TRUE(server.Ok());
  utils::curl::Curl transfer;
  ASSERT_TRUE(transfer.HasHandle());
  ASSERT_TRUE(transfer.SetProxy(L""));
  ASSERT_TRUE(transfer.SetUrl(server.Url(L"/q")));
  EXPECT_TRUE(transfer.AddQueryParameter(L"b", L"x y&z"));
  EXPECT_TRUE(transfer.AddQueryParameter(L"a", L"1"));
  EXPECT_TRUE(transfer.AddHeader(L"X-Extra: yes"));
  EXPECT_TRUE(transfer.Perform());
  utils::curl::TransferInfo info = transfer.GetInfo();
  EXPECT_EQ(info.response_code, 200);
  EXPECT_EQ(info.last_code, 0);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].target, "/q?a=1&b=x%20y%26z");
  EXPECT_EQ(server.Requests()[0].Header("X-Extra"), "yes");
}

}  // namespace
