#include "local_server.h"

#include <ws2tcpip.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace httptest {

namespace {

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// One accepted connection, plain or TLS, whose reads give up when the server stops.
class Channel {
 public:
  Channel(SOCKET socket, SSL* ssl, const std::atomic<bool>& stop) : socket_(socket), ssl_(ssl), stop_(stop) {}

  // Waits until there is something to read; false when the server stops or the deadline (a tick
  // count, 0 for none) passes first.
  bool WaitReadable(DWORD deadline) {
    if (ssl_ && SSL_pending(ssl_) > 0) return true;
    while (!stop_.load() && (deadline == 0 || static_cast<LONG>(deadline - GetTickCount()) > 0)) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(socket_, &set);
      timeval wait = {0, 100000};
      int ready = select(0, &set, nullptr, nullptr, &wait);
      if (ready != 0) return ready > 0;
    }
    return false;
  }

  // Bytes read; 0 when the peer closed, the server stops or an error happened.
  int Read(char* buffer, int size, DWORD deadline = 0) {
    if (!WaitReadable(deadline)) return 0;
    int got = ssl_ ? SSL_read(ssl_, buffer, size) : recv(socket_, buffer, size, 0);
    return got > 0 ? got : 0;
  }

  bool Write(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      int chunk = static_cast<int>(std::min<size_t>(bytes.size() - sent, 0x10000));
      int put = ssl_ ? SSL_write(ssl_, bytes.data() + sent, chunk) : send(socket_, bytes.data() + sent, chunk, 0);
      if (put <= 0) return false;
      sent += static_cast<size_t>(put);
    }
    return true;
  }

 private:
  SOCKET socket_;
  SSL* ssl_;
  const std::atomic<bool>& stop_;
};

// Reads one request; false when the connection ended first.
bool ReadRequest(Channel& channel, Request* request) {
  std::string data;
  std::vector<char> space(0x10000);
  char* buffer = space.data();
  const int buffer_size = static_cast<int>(space.size());
  size_t end = std::string::npos;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    int got = channel.Read(buffer, buffer_size);
    if (got <= 0) return false;
    data.append(buffer, static_cast<size_t>(got));
  }
  std::string head = data.substr(0, end);
  std::string rest = data.substr(end + 4);
  size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  size_t first_blank = request_line.find(' ');
  size_t second_blank = request_line.find(' ', first_blank + 1);
  if (first_blank == std::string::npos || second_blank == std::string::npos) return false;
  request->method = request_line.substr(0, first_blank);
  request->target = request_line.substr(first_blank + 1, second_blank - first_blank - 1);
  size_t position = line_end == std::string::npos ? head.size() : line_end + 2;
  while (position < head.size()) {
    size_t next = head.find("\r\n", position);
    if (next == std::string::npos) next = head.size();
    std::string line = head.substr(position, next - position);
    size_t colon = line.find(':');
    if (colon != std::string::npos) request->headers.emplace_back(line.substr(0, colon), Trimmed(line.substr(colon + 1)));
    position = next + 2;
  }
  if (request->Header("Expect").find("100-continue") != std::string::npos) {
    if (!channel.Write("HTTP/1.1 100 Continue\r\n\r\n")) return false;
  }
  size_t length = static_cast<size_t>(std::strtoul(request->Header("Content-Length").c_str(), nullptr, 10));
  while (rest.size() < length) {
    int got = channel.Read(buffer, buffer_size);
    if (got <= 0) return false;
    rest.append(buffer, static_cast<size_t>(got));
  }
  request->body = rest.substr(0, length);
  return true;
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) return false;
  bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

}  // namespace

std::string Request::Header(const std::string& name) const {
  for (const auto& field : headers) {
    if (SameNoCase(field.first, name)) return field.second;
  }
  return std::string();
}

bool Request::HasHeader(const std::string& name) const {
  for (const auto& field : headers) {
    if (SameNoCase(field.first, name)) return true;
  }
  return false;
}

Certificate MakeSelfSignedCertificate(const std::string& common_name, const std::string& subject_alt_name) {
  Certificate out;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (key && cert) {
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(GetTickCount() & 0x7FFFFFFF) | 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    bool extended = AddExtension(cert, NID_subject_alt_name, subject_alt_name.c_str()) &&
                    AddExtension(cert, NID_basic_constraints, "critical,CA:TRUE") &&
                    AddExtension(cert, NID_key_usage, "critical,digitalSignature,keyCertSign") &&
                    AddExtension(cert, NID_ext_key_usage, "serverAuth") &&
                    AddExtension(cert, NID_subject_key_identifier, "hash");
    if (extended && X509_sign(cert, key, EVP_sha256()) > 0) {
      BIO* cert_bio = BIO_new(BIO_s_mem());
      BIO* key_bio = BIO_new(BIO_s_mem());
      if (PEM_write_bio_X509(cert_bio, cert) == 1 &&
          PEM_write_bio_PrivateKey(key_bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        out.certificate_pem = BioText(cert_bio);
        out.key_pem = BioText(key_bio);
      }
      BIO_free(cert_bio);
      BIO_free(key_bio);
      int size = i2d_X509(cert, nullptr);
      if (size > 0) {
        out.certificate_der.resize(static_cast<size_t>(size));
        unsigned char* cursor = reinterpret_cast<unsigned char*>(&out.certificate_der[0]);
        i2d_X509(cert, &cursor);
      }
    }
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

LocalServer::LocalServer(Handler handler, const Certificate* tls) : handler_(std::move(handler)) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  if (tls) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    BIO* cert_bio = BIO_new_mem_buf(tls->certificate_pem.data(), static_cast<int>(tls->certificate_pem.size()));
    BIO* key_bio = BIO_new_mem_buf(tls->key_pem.data(), static_cast<int>(tls->key_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    bool ready = context && cert && key && SSL_CTX_use_certificate(context, cert) == 1 &&
                 SSL_CTX_use_PrivateKey(context, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cert_bio);
    BIO_free(key_bio);
    if (!ready) {
      SSL_CTX_free(context);
      return;
    }
    tls_context_ = context;
  }
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int size = sizeof(address);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    closesocket(listener);
    return;
  }
  port_ = ntohs(address.sin_port);
  listener_ = listener;
  thread_ = std::thread([this] { Run(); });
}

LocalServer::~LocalServer() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  if (listener_ != INVALID_SOCKET) closesocket(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
  WSACleanup();
}

std::wstring LocalServer::Url(const std::wstring& path) const {
  return std::wstring(tls_context_ ? L"https" : L"http") + L"://127.0.0.1:" + std::to_wstring(port_) + path;
}

std::vector<Request> LocalServer::Requests() {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_;
}

void LocalServer::Run() {
  while (!stop_.load()) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(listener_, &set);
    timeval wait = {0, 100000};
    if (select(0, &set, nullptr, nullptr, &wait) <= 0) continue;
    SOCKET client = accept(listener_, nullptr, nullptr);
    if (client == INVALID_SOCKET) continue;
    connections_.fetch_add(1);
    Serve(client);
    closesocket(client);
  }
}

void LocalServer::Serve(SOCKET client) {
  SSL* ssl = nullptr;
  if (tls_context_) {
    // The handshake is bounded: a client that stops talking must not hold the server.
    DWORD timeout_ms = 10000;
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof(timeout_ms));
    ssl = SSL_new(static_cast<SSL_CTX*>(tls_context_));
    SSL_set_fd(ssl, static_cast<int>(client));
    if (SSL_accept(ssl) != 1) {
      failed_handshakes_.fetch_add(1);
      SSL_free(ssl);
      ERR_clear_error();
      return;
    }
  }
  Channel channel(client, ssl, stop_);
  Request request;
  if (ReadRequest(channel, &request)) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      requests_.push_back(request);
    }
    Response response = handler_(request);
    if (response.never_answer) {
      char buffer[256];
      while (channel.Read(buffer, sizeof(buffer)) > 0) {
      }
    } else {
      std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
      for (const auto& field : response.headers) text += field.first + ": " + field.second + "\r\n";
      text += "Content-Length: " + std::to_string(response.body.size() + response.filler_length) + "\r\n";
      text += "Connection: close\r\n\r\n";
      bool with_body = request.method != "HEAD";
      if (with_body) text += response.body;
      bool written = channel.Write(text);
      if (written && with_body && response.filler_length) {
        const std::string filler(0x10000, 'x');
        for (size_t left = response.filler_length; written && left > 0;) {
          size_t chunk = std::min(left, filler.size());
          written = channel.Write(filler.substr(0, chunk));
          left -= chunk;
        }
      }
      if (written) {
        if (ssl) SSL_shutdown(ssl);
        shutdown(client, SD_SEND);
        // Let the client read everything and close its end first.
        char buffer[256];
        DWORD deadline = GetTickCount() + 2000;
        while (channel.Read(buffer, sizeof(buffer), deadline) > 0) {
        }
      }
    }
  }
  if (ssl) SSL_free(ssl);
  ERR_clear_error();
}

uint16_t ClosedPort() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
  uint16_t port = 0;
  SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof(address);
  if (probe != INVALID_SOCKET && bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  if (probe != INVALID_SOCKET) closesocket(probe);
  WSACleanup();
  return port;
}

}  // namespace httptest
