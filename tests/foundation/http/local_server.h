#pragma once
// A small HTTP/1.1 server on 127.0.0.1 inside the test process: Winsock on a thread, an ephemeral
// port, one connection at a time, every request recorded. It answers "Expect: 100-continue",
// reads bodies by Content-Length, closes each connection after its answer, and can hold a
// connection open without answering. With a certificate it speaks TLS (OpenSSL).

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httptest {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;
  Fields headers;
  std::string body;

  // The first header of that name (any case); "" when there is none.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
};

struct Response {
  int status = 200;
  std::string reason = "OK";
  Fields headers;
  std::string body;
  // This many 'x' bytes follow the body, sent in pieces (for bodies too large to build).
  size_t filler_length = 0;
  // Keep the connection open and never send a byte (until the client gives up).
  bool never_answer = false;
};

using Handler = std::function<Response(const Request&)>;

// A self-signed certificate and its key, made at run time (PEM text and DER bytes).
struct Certificate {
  std::string certificate_pem;
  std::string key_pem;
  std::string certificate_der;
  bool Ok() const { return !certificate_pem.empty() && !key_pem.empty(); }
};
// subject_alt_name in OpenSSL's notation, e.g. "IP:127.0.0.1" or "DNS:other.invalid".
Certificate MakeSelfSignedCertificate(const std::string& common_name, const std::string& subject_alt_name);

class LocalServer {
 public:
  explicit LocalServer(Handler handler, const Certificate* tls = nullptr);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  bool Ok() const { return listener_ != INVALID_SOCKET; }
  uint16_t Port() const { return port_; }
  // "http://127.0.0.1:<port><path>" (https with a certificate).
  std::wstring Url(const std::wstring& path) const;
  std::vector<Request> Requests();
  // Connections accepted (with TLS: also those whose handshake failed).
  int Connections() const { return connections_.load(); }
  int FailedHandshakes() const { return failed_handshakes_.load(); }

 private:
  void Run();
  void Serve(SOCKET client);

  Handler handler_;
  void* tls_context_ = nullptr;  // SSL_CTX
  SOCKET listener_ = INVALID_SOCKET;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> failed_handshakes_{0};
  std::mutex lock_;
  std::vector<Request> requests_;
  std::thread thread_;
};

// A port on 127.0.0.1 where nobody listens (connections are refused).
uint16_t ClosedPort();

}  // namespace httptest
