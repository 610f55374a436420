#pragma once
// One libcurl easy handle with the library's defaults, the options the library sets, a multipart
// form, and forwarding of the progress, write and header callbacks to plain functions.
//
// Defaults of a new handle: no signals, no progress meter, no user agent, redirects followed (5 at
// most), no DNS caching between transfers, TLS peer and host-name verification on with the
// trusted roots of the Windows certificate store (OpenSSL on Windows has no store of its own). Verification cannot
// be switched off and verbose output cannot be switched on: both would expose the transfer
// (verbose output shows the proxy credentials).
//
// Only https is spoken, and plain http to loopback addresses (the local services and test servers
// of the machine); the rule holds for the request and for every redirect, and once a transfer has
// been on https it never goes on over plain http. Plain http is judged by the address connected
// to, whatever the host's name; a request URL whose host is neither a loopback address nor
// localhost fails before its host is even looked up, a refused redirect before a connection is
// opened to it. Plain http and requests to loopback hosts never go through a proxy.
//
// All text handed to libcurl is converted with WideToAnsi: code units above 0x00FF become '?'.
// Every call stores libcurl's code in the last code; nothing throws, nothing is logged.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "foundation/sync/templ.h"

struct curl_slist;
struct curl_httppost;

namespace utils::curl {

struct UrlTarget;

// Non-zero aborts the transfer.
using TransferProgressFunction = int (*)(void* context, int64_t download_total, int64_t downloaded,
                                         int64_t upload_total, int64_t uploaded);
// Answers the number of bytes taken; anything else than the length aborts the transfer.
using WriteFunction = size_t (*)(void* context, const char* data, size_t length);
// One received header line as 8-bit text up to its first NUL, line break included.
using HeaderFunction = void (*)(void* context, const std::wstring& line);

// libcurl's codes used by callers (CURLcode values).
enum CurlCode : int32_t {
  kCurlOk = 0,
  kCurlUnsupportedProtocol = 1,
  kCurlFailedInit = 2,
  kCurlCouldNotConnect = 7,
  kCurlWriteError = 23,
  kCurlOutOfMemory = 27,
  kCurlTimedOut = 28,
  kCurlAbortedByCallback = 42,
  kCurlBadFunctionArgument = 43,
  kCurlTooManyRedirects = 47,
  kCurlPeerFailedVerification = 60,
};

struct TransferInfo {
  long response_code = 0;  // 0 when not available
  long connect_code = 0;   // the proxy's answer to CONNECT; 0 when not available
  int32_t last_code = 0;
};

// True when the process-wide libcurl initialisation made at load succeeded.
bool IsGlobalInitialized();

// An https URL, or a plain http URL whose host is a loopback address (127.0.0.0/8, [::1],
// [::ffff:127.x.x.x]) or localhost; the transfer still judges plain http by the address it
// connects to. A URL without a scheme is taken as http, the way libcurl guesses it.
bool IsSecureOrLoopbackUrl(const std::wstring& url);

// The text (converted with WideToAnsi) with every byte but letters, digits and "-._~" written as
// %XX, for a value in a query; empty when it cannot be made.
std::wstring EscapeUrlText(const std::wstring& text);

// Why the last transfer was stopped by this wrapper rather than by libcurl or the server.
enum TransferRefusal : int32_t {
  kRefusalNone = 0,
  kRefusalInsecureAddress = 1,     // neither https nor http to a loopback address, or https going on over http
  kRefusalRedirectToOtherHost = 2,  // only with SetSameHostRedirects: the redirect was not followed
};

class Curl : public templ::INonCopyable {
 public:
  static constexpr long kMaxRedirects = 5;

  Curl();
  ~Curl() override;

  // The URL is kept only when libcurl took it.
  bool SetUrl(const std::wstring& url);
  // An empty text sends no User-Agent header.
  bool SetUserAgent(const std::wstring& text);
  // 0 means no limit.
  bool SetTimeout(long seconds);
  // Also set when empty: an empty proxy is a direct connection, whatever the environment says.
  // Used for https to hosts that are not loopback only.
  bool SetProxy(const std::wstring& proxy);
  // Pins a host name to an address for this handle ("host:port:address", libcurl's form).
  bool AddResolve(const std::wstring& entry);
  // Credentials are sent only when both are non-empty.
  bool SetProxyUserPassword(const std::wstring& user, const std::wstring& password);
  bool SetNoBody(bool on);
  bool SetNoSignal(bool on);
  bool SetFollowLocation(bool on);
  bool SetDnsCacheTimeout(long seconds);
  // Redirects to another host are not followed: the transfer ends with the redirect's answer.
  // For requests whose body must reach no other host (a form re-sent by a 307 or 308).
  void SetSameHostRedirects(bool on) { same_host_redirects_ = on; }
  // A null function removes the callback.
  bool SetProgressCallback(TransferProgressFunction function, void* context);
  // Without a function the body is taken and dropped.
  bool SetWriteCallback(WriteFunction function, void* context);
  // Without a function header lines are taken and dropped.
  bool SetHeaderCallback(HeaderFunction function, void* context);

  // One form part with a text; no content type when the type is empty.
  bool AddFormField(const std::wstring& name, const std::wstring& contents, const std::wstring& content_type);
  // One form part read from a file when the transfer runs; file name and content type optional.
  bool AddFormFile(const std::wstring& name, const std::wstring& file_path, const std::wstring& file_name,
                   const std::wstring& content_type);
  // One request header line ("Name: value"); sent by the next Perform.
  bool AddHeader(const std::wstring& line);
  // A query parameter appended (escaped) to the URL by the next Perform; a key given again
  // replaces its value.
  bool AddQueryParameter(const std::wstring& key, const std::wstring& value);

  // Runs the transfer; true for CURLE_OK.
  bool Perform();
  // The response code is the redirect's when a redirect to another host was not followed.
  TransferInfo GetInfo();
  TransferRefusal GetRefusal() const { return refusal_; }
  int32_t GetLastCode() const { return last_code_; }
  const std::string& GetUrl() const { return url_; }
  bool HasHandle() const { return handle_ != nullptr; }

 private:
  static int OnTransferProgress(void* client, int64_t download_total, int64_t downloaded, int64_t upload_total,
                                int64_t uploaded);
  static size_t OnTransferWrite(char* data, size_t size, size_t count, void* client);
  static size_t OnTransferHeader(char* data, size_t size, size_t count, void* client);
  // The address is judged before every connection is opened (TransferCallbacks), and again
  // before every request (the first and each redirect), reused connection or not, before
  // anything is sent.
  friend struct TransferCallbacks;
  static int OnPrerequest(void* client, char* primary_ip, char* local_ip, int primary_port, int local_port);
  // The refusal of the request libcurl is about to make, without changing anything; the parsed
  // target when there is none.
  // Plain http, and any request to a loopback host, needs the connection's address to be
  // loopback (a proxy elsewhere would carry it off the machine); before the host is looked up
  // only its name is judged.
  enum Address { kAddressUnknown, kAddressLoopback, kAddressElsewhere };
  TransferRefusal Judge(Address address, UrlTarget* target = nullptr) const;
  // Records a refusal; true when there is none.
  bool Allows(TransferRefusal refusal);
  bool Store(int code);
  std::string UrlWithQuery() const;

  void* handle_ = nullptr;
  std::string url_;
  curl_slist* header_list_ = nullptr;
  curl_slist* resolve_list_ = nullptr;
  std::string proxy_;
  bool proxy_set_ = false;
  curl_httppost* form_first_ = nullptr;
  curl_httppost* form_last_ = nullptr;
  int32_t last_code_ = 0;
  std::map<std::string, std::string> query_;
  TransferProgressFunction progress_ = nullptr;
  void* progress_context_ = nullptr;
  WriteFunction write_ = nullptr;
  void* write_context_ = nullptr;
  HeaderFunction header_ = nullptr;
  void* header_context_ = nullptr;
  bool same_host_redirects_ = false;
  // State of the transfer in progress.
  int requests_ = 0;
  bool was_secure_ = false;
  std::string first_host_;
  long last_status_ = 0;
  long refused_status_ = 0;
  TransferRefusal refusal_ = kRefusalNone;
};

}  // namespace utils::curl
