// HTTPS against the test's own TLS server: peer and host-name verification are on, and the trusted
// roots come from the Windows certificate store.

#include <windows.h>
#include <wincrypt.h>

#include <gtest/gtest.h>

#include <string>

#include "foundation/http/curl_helper.h"
#include "local_server.h"
#include "trusted_root.h"

using httptest::Certificate;
using httptest::LocalServer;
using httptest::Request;
using httptest::Response;
using httptest::RunsUnderWine;
using httptest::TrustedRoot;
using utils::curl::CurlHelper;

namespace {

Response Secure(const Request&) {
  Response response;
  response.body = "secure";
  return response;
}

TEST(CurlTlsTest, UntrustedSelfSignedCertificateFailsVerification) {
  Certificate certificate = httptest::MakeSelfSignedCertificate("127.0.0.1", "IP:127.0.0.1");
  ASSERT_TRUE(certificate.Ok());
  LocalServer server(&Secure, &certificate);
  ASSERT_TRUE(server.Ok());
  CurlHelper http;
  EXPECT_TRUE(http.Download(server.Url(L"/"), 20).Empty());
  EXPECT_FALSE(http.Succeeded());
  EXPECT_EQ(http.GetCurlCode(), 60);  // CURLE_PEER_FAILED_VERIFICATION
  EXPECT_GE(server.Connections(), 1);
  EXPECT_TRUE(server.Requests().empty());
}

TEST(CurlTlsTest, CertificateTrustedBySystemStoreIsAccepted) {
  Certificate certificate = httptest::MakeSelfSignedCertificate("127.0.0.1", "IP:127.0.0.1");
  ASSERT_TRUE(certificate.Ok());
  // Windows asks the user before a root certificate is added; Wine does not.
  if (!RunsUnderWine()) GTEST_SKIP() << "adding a trusted root needs a user's confirmation";
  TrustedRoot root(certificate.certificate_der);
  ASSERT_TRUE(root.Ok()) << GetLastError();
  LocalServer server(&Secure, &certificate);
  ASSERT_TRUE(server.Ok());
  CurlHelper http;
  utils::containers::ByteBuffer body = http.Download(server.Url(L"/"), 20);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.Data()), body.Size()), "secure");
  EXPECT_TRUE(http.Succeeded()) << http.GetCurlCode();
}

// A trusted certificate issued for another name is refused: the host name is checked.
TEST(CurlTlsTest, TrustedCertificateForAnotherHostFailsVerification) {
  Certificate certificate = httptest::MakeSelfSignedCertificate("other.invalid", "DNS:other.invalid");
  ASSERT_TRUE(certificate.Ok());
  // Windows asks the user before a root certificate is added; Wine does not.
  if (!RunsUnderWine()) GTEST_SKIP() << "adding a trusted root needs a user's confirmation";
  TrustedRoot root(certificate.certificate_der);
  ASSERT_TRUE(root.Ok()) << GetLastError();
  LocalServer server(&Secure, &certificate);
  ASSERT_TRUE(server.Ok());
  CurlHelper http;
  EXPECT_TRUE(http.Download(server.Url(L"/"), 20).Empty());
  EXPECT_FALSE(http.Succeeded());
  EXPECT_EQ(http.GetCurlCode(), 60);
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace

namespace {

// Once on https, a transfer never goes on over plain http, not even to loopback: the redirect
// fails the request and the plain server is not even connected to. A redirect that stays on https is followed.
TEST(CurlTlsTest, RedirectFromHttpsToHttpFails) {
  LocalServer plain([](const Request&) {
    Response response;
    response.body = "plain";
    return response;
  });
  ASSERT_TRUE(plain.Ok());
  Certificate certificate = httptest::MakeSelfSignedCertificate("127.0.0.1", "IP:127.0.0.1");
  ASSERT_TRUE(certificate.Ok());
  // Windows asks the user before a root certificate is added; Wine does not.
  if (!RunsUnderWine()) GTEST_SKIP() << "adding a trusted root needs a user's confirmation";
  TrustedRoot root(certificate.certificate_der);
  ASSERT_TRUE(root.Ok()) << GetLastError();
  const std::string downgrade = "http://127.0.0.1:" + std::to_string(plain.Port()) + "/";
  LocalServer secure(
      [&downgrade](const Request& request) {
        Response response;
        if (request.target == "/down" || request.target == "/stay") {
          response.status = 302;
          response.reason = "Found";
          response.headers = {{"Location", request.target == "/down" ? downgrade : std::string("/secure")}};
        } else {
          response.body = "secure";
        }
        return response;
      },
      &certificate);
  ASSERT_TRUE(secure.Ok());

  CurlHelper http;
  EXPECT_TRUE(http.Download(secure.Url(L"/down"), 20).Empty());
  EXPECT_FALSE(http.Succeeded());
  EXPECT_EQ(http.GetCurlCode(), 1);  // CURLE_UNSUPPORTED_PROTOCOL
  EXPECT_EQ(plain.Connections(), 0);

  utils::containers::ByteBuffer body = http.Download(secure.Url(L"/stay"), 20);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.Data()), body.Size()), "secure");
  EXPECT_TRUE(http.Succeeded()) << http.GetCurlCode();
  EXPECT_EQ(secure.Requests().size(), 3u);
}

}  // namespace
