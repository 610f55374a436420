// The multipart form goes through curl_formadd, which libcurl marks deprecated.
#define CURL_DISABLE_DEPRECATION

#include "foundation/http/curl_transfer.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <type_traits>

#include "foundation/buffer/guarded_memory.h"
#include "foundation/http/curl_stepped_perform.h"
#include "foundation/logging/load_order.h"
#include "foundation/text/wide_text.h"

namespace utils::curl {

static_assert(std::is_same<int64_t, curl_off_t>::value, "progress counts are passed through unchanged");

namespace {

// libcurl is initialised once per process when the library is loaded, and cleaned up at unload
// only when that succeeded. Nothing here may throw: it runs in a static constructor.
//
// OpenSSL is linked into the library: left to itself it registers its clean-up with the process's
// exit list, which would then call into the unloaded library. It is told not to, and is cleaned
// up here instead, after libcurl.
//
// OpenSSL is initialised before libcurl, and without its configuration file: the file (named by
// OPENSSL_CONF, or in a folder anyone may be able to create) can name modules that would be
// loaded into every process that loads the library. Once this first initialisation has decided,
// no later one (libcurl's own included) reads the file.
class GlobalCurl {
 public:
  GlobalCurl() noexcept
      : openssl_(OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT | OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1),
        initialized_(openssl_ && curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK) {}
  ~GlobalCurl() {
    if (initialized_) curl_global_cleanup();
    if (openssl_) OPENSSL_cleanup();
  }
  GlobalCurl(const GlobalCurl&) = delete;
  GlobalCurl& operator=(const GlobalCurl&) = delete;

  bool Initialized() const { return initialized_; }

 private:
  bool openssl_;
  bool initialized_;
};

GlobalCurl g_global_curl TX_LOAD_ORDER(load_order::kHttp);

CURL* Handle(void* handle) { return static_cast<CURL*>(handle); }

}  // namespace

struct UrlTarget {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address in brackets
};

// The callbacks whose signatures need libcurl's types, which the header does not name.
struct TransferCallbacks {
  static curl_socket_t OnOpenSocket(void* client, curlsocktype purpose, curl_sockaddr* address);
  static int OnResolverStart(void* resolver, void* reserved, void* client);
};

namespace {

// The protocols a transfer may use, for the request and for redirects; plain http is further
// limited to loopback hosts by the wrapper itself.
constexpr char kAllowedProtocols[] = "http,https";

std::string Lower(const char* text) {
  std::string out(text ? text : "");
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Parsed by libcurl's own URL parser, so the wrapper judges the host that libcurl connects to.
bool ParseTarget(const char* url, UrlTarget* target) {
  CURLU* parser = curl_url();
  if (!parser) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  bool ok = curl_url_set(parser, CURLUPART_URL, url, CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
            curl_url_get(parser, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parser, CURLUPART_HOST, &host, 0) == CURLUE_OK;
  if (ok) {
    try {
      target->scheme = Lower(scheme);
      target->host = Lower(host);
    } catch (...) {
      ok = false;
    }
  }
  curl_free(scheme);
  curl_free(host);
  curl_url_cleanup(parser);
  return ok;
}

// 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104.
bool IsLoopbackAddress(const in_addr& address) { return (ntohl(address.s_addr) >> 24) == 127; }

bool IsLoopbackAddress(const in6_addr& address) {
  const unsigned char* bytes = address.s6_addr;
  for (int i = 0; i < 10; ++i) {
    if (bytes[i] != 0) return false;
  }
  if (bytes[10] == 0 && bytes[11] == 0) {
    for (int i = 12; i < 15; ++i) {
      if (bytes[i] != 0) return false;
    }
    return bytes[15] == 1;
  }
  return bytes[10] == 0xFF && bytes[11] == 0xFF && bytes[12] == 127;
}

bool IsLoopbackAddress(const sockaddr* address, size_t length) {
  if (!address) return false;
  if (address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
    return IsLoopbackAddress(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  }
  if (address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
    return IsLoopbackAddress(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  }
  return false;
}

// The numeric address libcurl reports for a connection.
bool IsLoopbackAddressText(const char* text) {
  if (!text || !*text) return false;
  in_addr v4{};
  if (inet_pton(AF_INET, text, &v4) == 1) return IsLoopbackAddress(v4);
  in6_addr v6{};
  return inet_pton(AF_INET6, text, &v6) == 1 && IsLoopbackAddress(v6);
}

// Hosts that may be asked over plain http before they are looked up: 127.0.0.0/8 in dotted
// decimal (libcurl's parser writes every IPv4 form that way), the IPv6 loopback and the mapped
// IPv4 loopback, and the names meant for loopback. Whatever the name, the address connected to
// decides in the end (IsLoopbackAddress): "localhost." goes to the system resolver.
bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "localhost.") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr address{};
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address) == 1 &&
           IsLoopbackAddress(address);
  }
  int octets[4] = {};
  int count = 0;
  size_t position = 0;
  for (;;) {
    size_t end = host.find('.', position);
    std::string part = host.substr(position, end == std::string::npos ? std::string::npos : end - position);
    if (count == 4 || part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    octets[count] = std::atoi(part.c_str());
    if (octets[count++] > 255) return false;
    if (end == std::string::npos) break;
    position = end + 1;
  }
  return count == 4 && octets[0] == 127;
}

bool IsSecureOrLoopback(const UrlTarget& target) {
  return target.scheme == "https" || (target.scheme == "http" && IsLoopbackHost(target.host));
}

// The hosts that never go through a proxy, for redirects too (libcurl matches a name with or
// without its trailing dot, and subdomains of localhost, which it resolves to loopback itself).
constexpr char kNoProxyHosts[] = "localhost,127.0.0.0/8,::1,::ffff:127.0.0.0/104";

}  // namespace

std::wstring EscapeUrlText(const std::wstring& text) {
  try {
    std::string bytes = WideToAnsi(text);
    char* escaped = curl_easy_escape(nullptr, bytes.c_str(), static_cast<int>(bytes.size()));
    if (!escaped) return std::wstring();
    std::wstring out = AnsiToWide(escaped);
    curl_free(escaped);
    return out;
  } catch (...) {
    return std::wstring();
  }
}

bool IsSecureOrLoopbackUrl(const std::wstring& url) {
  try {
    UrlTarget target;
    return ParseTarget(WideToAnsi(url).c_str(), &target) && IsSecureOrLoopback(target);
  } catch (...) {
    return false;
  }
}

bool IsGlobalInitialized() { return g_global_curl.Initialized(); }

Curl::Curl() {
  // Deliberately outside a fault guard, as is the transfer itself: carrying on after a fault
  // inside libcurl or OpenSSL would leave their locks and heap broken for every later request.
  handle_ = curl_easy_init();
  if (!handle_) {
    last_code_ = CURLE_FAILED_INIT;
    return;
  }
  CURL* h = Handle(handle_);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  SetProgressCallback(nullptr, nullptr);
  SetWriteCallback(nullptr, nullptr);
  SetHeaderCallback(nullptr, nullptr);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // OpenSSL on Windows has no default store; the roots come from the system's store.
  curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, static_cast<char*>(nullptr));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &TransferCallbacks::OnOpenSocket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, static_cast<void*>(this));
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Curl::OnPrerequest);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, static_cast<void*>(this));
  curl_easy_setopt(h, CURLOPT_RESOLVER_START_FUNCTION, &TransferCallbacks::OnResolverStart);
  curl_easy_setopt(h, CURLOPT_RESOLVER_START_DATA, static_cast<void*>(this));
  curl_easy_setopt(h, CURLOPT_NOPROXY, kNoProxyHosts);
  last_code_ = curl_easy_setopt(h, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
}

Curl::~Curl() {
  if (form_first_) curl_formfree(form_first_);
  if (header_list_) curl_slist_free_all(header_list_);
  if (handle_) curl_easy_cleanup(Handle(handle_));
  if (resolve_list_) curl_slist_free_all(resolve_list_);
}

bool Curl::Store(int code) {
  last_code_ = code;
  return code == CURLE_OK;
}

bool Curl::SetUrl(const std::wstring& url) {
  try {
    std::string text = WideToAnsi(url);
    if (!Store(curl_easy_setopt(Handle(handle_), CURLOPT_URL, text.c_str()))) return false;
    url_.swap(text);
    return true;
  } catch (...) {
    return Store(CURLE_OUT_OF_MEMORY);
  }
}

bool Curl::SetUserAgent(const std::wstring& text) {
  try {
    if (text.empty()) return Store(curl_easy_setopt(Handle(handle_), CURLOPT_USERAGENT, static_cast<char*>(nullptr)));
    return Store(curl_easy_setopt(Handle(handle_), CURLOPT_USERAGENT, WideToAnsi(text).c_str()));
  } catch (...) {
    return Store(CURLE_OUT_OF_MEMORY);
  }
}

bool Curl::SetTimeout(long seconds) { return Store(curl_easy_setopt(Handle(handle_), CURLOPT_TIMEOUT, seconds)); }

bool Curl::SetProxy(const std::wstring& proxy) {
  try {
    std::string text = WideToAnsi(proxy);
    if (!Store(curl_easy_setopt(Handle(handle_), CURLOPT_PROXY, text.c_str()))) return false;
    proxy_.swap(text);
    proxy_set_ = true;
    return true;
  } catch (...) {
    return Store(CURLE_OUT_OF_MEMORY);
  }
}

bool Curl::AddResolve(const std::wstring& entry) {
  try {
    curl_slist* list = curl_slist_append(resolve_list_, WideToAnsi(entry).c_str());
    if (!list) return Store(CURLE_OUT_OF_MEMORY);
    resolve_list_ = list;
    return Store(curl_easy_setopt(Handle(handle_), CURLOPT_RESOLVE, resolve_list_));
  } catch (...) {
    return Store(CURLE_OUT_OF_MEMORY);
  }
}

bool Curl::SetProxyUserPassword(const std::wstring& user, const std::wstring& password) {
  try {
    // Without both there are no credentials at all: an empty text would still send an empty pair.
    if (user.empty() || password.empty()) {
      return Store(curl_easy_setopt(Handle(handle_), CURLOPT_PROXYUSERPWD, static_cast<char*>(nullptr)));
    }
    std::string credentials = WideToAnsi(user) + ":" + WideToAnsi(password);
    return Store(curl_easy_setopt(Handle(handle_), CURLOPT_PROXYUSERPWD, credentials.c_str()));
  } catch (...) {
    return Store(CURLE_OUT_OF_MEMORY);
  }
}

bool Curl::SetNoBody(bool on) { return Store(curl_easy_setopt(Handle(handle_), CURLOPT_NOBODY, on ? 1L : 0L)); }

bool Curl::SetNoSignal(bool on) { return Store(curl_easy_setopt(Handle(handle_), CURLOPT_NOSIGNAL, on ? 1L : 0L)); }

bool Curl::SetFollowLocation(bool on) {
  return Store(curl_easy_setopt(Handle(handle_), CURLOPT_FOLLOWLOCATION, on ? 1L : 0L));
}

bool Curl::SetDnsCacheTimeout(long seconds) {
  return Store(curl_easy_setopt(Handle(handle_), CURLOPT_DNS_CACHE_TIMEOUT, seconds));
}

bool Curl::SetProgressCallback(TransferProgressFunction function, void* context) {
  progress_ = function;
  progress_context_ = context;
  CURL* h = Handle(handle_);
  if (function) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Curl::OnTransferProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, static_cast<void*>(this));
  } else {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, static_cast<curl_xferinfo_callback>(nullptr));
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
  }
  return Store(curl_easy_setopt(h, CURLOPT_NOPROGRESS, function ? 0L : 1L));
}

// The forwarding functions stay installed without a function: libcurl's own default would write
// the body to standard output.
bool Curl::SetWriteCallback(WriteFunction function, void* context) {
  write_ = function;
  write_context_ = context;
  CURL* h = Handle(handle_);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Curl::OnTransferWrite);
  return Store(curl_easy_setopt(h, CURLOPT_WRITEDATA, static_cast<void*>(this)));
}

bool Curl::SetHeaderCallback(HeaderFunction function, void* context) {
  header_ = function;
  header_context_ = context;
  CURL* h = Handle(handle_);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Curl::OnTransferHeader);
  return Store(curl_easy_setopt(h, CURLOPT_HEADERDATA, static_cast<void*>(this)));
}

int Curl::OnTransferProgress(void* client, int64_t download_total, int64_t downloaded, int64_t upload_total,
                             int64_t uploaded) {
  Curl* self = static_cast<Curl*>(client);
  if (!self || !self->progress_) return 0;
  try {
    return self->progress_(self->progress_context_, download_total, downloaded, upload_total, uploaded) != 0 ? 1
                                                                                                            : 0;
  } catch (...) {
    return 1;
  }
}

size_t Curl::OnTransferWrite(char* data, size_t size, size_t count, void* client) {
  Curl* self = static_cast<Curl*>(client);
  size_t length = size * count;
  if (!self || !self->write_) return length;
  try {
    return self->write_(self->write_context_, data, length);
  } catch (...) {
    return 0;
  }
}

size_t Curl::OnTransferHeader(char* data, size_t size, size_t count, void* client) {
  Curl* self = static_cast<Curl*>(client);
  size_t length = size * count;
  if (!self) return length;
  try {
    // The line is copied out of libcurl's buffer under the fault guard; a fault ends the transfer.
    std::string bytes(length, '\0');
    if (length && !GuardedCopy(&bytes[0], data, length)) return 0;
    // The status line of each answer, so that a redirect that is not followed can be reported.
    if (bytes.compare(0, 5, "HTTP/") == 0) {
      size_t blank = bytes.find(' ');
      if (blank != std::string::npos) self->last_status_ = std::strtol(bytes.c_str() + blank + 1, nullptr, 10);
    }
    if (self->header_) self->header_(self->header_context_, BytesToString(bytes.data(), bytes.size(), kBytesAnsi));
    return length;
  } catch (...) {
    return 0;
  }
}

curl_socket_t TransferCallbacks::OnOpenSocket(void* client, curlsocktype, curl_sockaddr* address) {
  Curl* self = static_cast<Curl*>(client);
  if (!self || !address) return CURL_SOCKET_BAD;
  try {
    // A refused address is not even connected to.
    Curl::Address kind =
        IsLoopbackAddress(&address->addr, address->addrlen) ? Curl::kAddressLoopback : Curl::kAddressElsewhere;
    if (!self->Allows(self->Judge(kind))) return CURL_SOCKET_BAD;
  } catch (...) {
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype, address->protocol);
}

int TransferCallbacks::OnResolverStart(void*, void*, void* client) {
  Curl* self = static_cast<Curl*>(client);
  if (!self) return 1;
  try {
    // A redirect to a host that is refused by its name is not even looked up.
    return self->Allows(self->Judge(Curl::kAddressUnknown)) ? 0 : 1;
  } catch (...) {
    return 1;
  }
}

int Curl::OnPrerequest(void* client, char* primary_ip, char*, int, int) {
  Curl* self = static_cast<Curl*>(client);
  if (!self) return CURL_PREREQFUNC_ABORT;
  try {
    // Also for a request on a connection that is reused, where no socket is opened.
    UrlTarget target;
    Address address = IsLoopbackAddressText(primary_ip) ? kAddressLoopback : kAddressElsewhere;
    if (!self->Allows(self->Judge(address, &target))) return CURL_PREREQFUNC_ABORT;
    if (target.scheme == "https") self->was_secure_ = true;
    if (self->requests_++ == 0) self->first_host_ = target.host;
    return CURL_PREREQFUNC_OK;
  } catch (...) {
    return CURL_PREREQFUNC_ABORT;
  }
}

TransferRefusal Curl::Judge(Address address, UrlTarget* target) const {
  // libcurl has already moved its effective URL to the request it is about to make.
  char* effective = nullptr;
  UrlTarget parsed;
  if (curl_easy_getinfo(Handle(handle_), CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective ||
      !ParseTarget(effective, &parsed) || !IsSecureOrLoopback(parsed) || (was_secure_ && parsed.scheme != "https") ||
      (address == kAddressElsewhere && (parsed.scheme != "https" || IsLoopbackHost(parsed.host)))) {
    return kRefusalInsecureAddress;
  }
  if (requests_ > 0 && same_host_redirects_ && parsed.host != first_host_) return kRefusalRedirectToOtherHost;
  if (target) *target = parsed;
  return kRefusalNone;
}

bool Curl::Allows(TransferRefusal refusal) {
  if (refusal == kRefusalNone) return true;
  refusal_ = refusal;
  if (refusal == kRefusalRedirectToOtherHost) refused_status_ = last_status_;
  return false;
}

bool Curl::AddFormField(const std::wstring& name, const std::wstring& contents, const std::wstring& content_type) {
  try {
    std::string n = WideToAnsi(name);
    std::string c = WideToAnsi(contents);
    std::string t = WideToAnsi(content_type);
    CURLFORMcode code;
    if (t.empty()) {
      code = curl_formadd(&form_first_, &form_last_, CURLFORM_COPYNAME, n.c_str(), CURLFORM_COPYCONTENTS, c.c_str(),
                          CURLFORM_END);
    } else {
      code = curl_formadd(&form_first_, &form_last_, CURLFORM_COPYNAME, n.c_str(), CURLFORM_COPYCONTENTS, c.c_str(),
                          CURLFORM_CONTENTTYPE, t.c_str(), CURLFORM_END);
    }
    return code == CURL_FORMADD_OK;
  } catch (...) {
    return false;
  }
}

bool Curl::AddFormFile(const std::wstring& name, const std::wstring& file_path, const std::wstring& file_name,
                       const std::wstring& content_type) {
  try {
    std::string n = WideToAnsi(name);
    std::string p = WideToAnsi(file_path);
    std::string f = WideToAnsi(file_name);
    std::string t = WideToAnsi(content_type);
    // Optional pairs go at the end of the argument list; an unused slot holds CURLFORM_END.
    curl_forms optional[3] = {};
    size_t used = 0;
    if (!f.empty()) optional[used++] = {CURLFORM_FILENAME, f.c_str()};
    if (!t.empty()) optional[used++] = {CURLFORM_CONTENTTYPE, t.c_str()};
    optional[used] = {CURLFORM_END, nullptr};
    CURLFORMcode code = curl_formadd(&form_first_, &form_last_, CURLFORM_COPYNAME, n.c_str(), CURLFORM_FILE,
                                     p.c_str(), CURLFORM_ARRAY, optional, CURLFORM_END);
    return code == CURL_FORMADD_OK;
  } catch (...) {
    return false;
  }
}

bool Curl::AddHeader(const std::wstring& line) {
  try {
    curl_slist* list = curl_slist_append(header_list_, WideToAnsi(line).c_str());
    if (!list) return Store(CURLE_OUT_OF_MEMORY);
    header_list_ = list;
    return true;
  } catch (...) {
    return Store(CURLE_OUT_OF_MEMORY);
  }
}

bool Curl::AddQueryParameter(const std::wstring& key, const std::wstring& value) {
  try {
    query_[WideToAnsi(key)] = WideToAnsi(value);
    return true;
  } catch (...) {
    return Store(CURLE_OUT_OF_MEMORY);
  }
}

std::string Curl::UrlWithQuery() const {
  std::string url = url_;
  bool first = url.find('?') == std::string::npos;
  for (const auto& pair : query_) {
    char* key = curl_easy_escape(Handle(handle_), pair.first.c_str(), static_cast<int>(pair.first.size()));
    char* value = curl_easy_escape(Handle(handle_), pair.second.c_str(), static_cast<int>(pair.second.size()));
    if (key && value) {
      url += first ? '?' : '&';
      url += key;
      url += '=';
      url += value;
      first = false;
    }
    curl_free(key);
    curl_free(value);
  }
  return url;
}

bool Curl::Perform() {
  CURL* h = Handle(handle_);
  requests_ = 0;
  was_secure_ = false;
  first_host_.clear();
  last_status_ = 0;
  refused_status_ = 0;
  refusal_ = kRefusalNone;
  if (h) {
    if (header_list_ && !Store(curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list_))) return false;
    if (form_first_ && !Store(curl_easy_setopt(h, CURLOPT_HTTPPOST, form_first_))) return false;
    try {
      std::string target = query_.empty() ? url_ : UrlWithQuery();
      if (!query_.empty() && !Store(curl_easy_setopt(h, CURLOPT_URL, target.c_str()))) return false;
      // A refused address is not even looked up. A URL the parser rejects is left to libcurl,
      // which fails it with its own code.
      UrlTarget parsed;
      bool known = ParseTarget(target.c_str(), &parsed);
      if (known && !IsSecureOrLoopback(parsed)) {
        refusal_ = kRefusalInsecureAddress;
        return Store(CURLE_UNSUPPORTED_PROTOCOL);
      }
      // Plain http and loopback stay on this machine: never through a proxy, which would carry
      // the request off it. A transfer that starts on plain http keeps to direct connections.
      bool direct = known && (parsed.scheme != "https" || IsLoopbackHost(parsed.host));
      const char* proxy = direct ? "" : (proxy_set_ ? proxy_.c_str() : nullptr);
      if (!Store(curl_easy_setopt(h, CURLOPT_PROXY, proxy))) return false;
    } catch (...) {
      return Store(CURLE_OUT_OF_MEMORY);
    }
  }
  // Not guarded; see the constructor.
  int code = PerformInSteps(h);
  // A refused address answers as libcurl does for a protocol it does not speak; a redirect that
  // is not followed leaves the transfer with the redirect's answer.
  if (refusal_ == kRefusalInsecureAddress) return Store(CURLE_UNSUPPORTED_PROTOCOL);
  if (refusal_ == kRefusalRedirectToOtherHost) return Store(CURLE_OK);
  return Store(code);
}

TransferInfo Curl::GetInfo() {
  TransferInfo info;
  CURL* h = Handle(handle_);
  if (h) {
    long code = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK) info.response_code = code;
    code = 0;
    if (curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &code) == CURLE_OK) info.connect_code = code;
  }
  if (refusal_ == kRefusalRedirectToOtherHost) info.response_code = refused_status_;
  info.last_code = last_code_;
  return info;
}

}  // namespace utils::curl
