#pragma once
// The library's HTTP client: GET into memory, HEAD and multipart POST, each over a fresh libcurl
// handle (so every request starts from the defaults of Curl), through an optional proxy with user
// and password, with an optional progress function that can abort the transfer.
//
// After a request the object describes that request only: the success flag (an HTTP answer from
// 200 to 299), the response code, libcurl's code, the response headers and the body. A transport
// failure or another HTTP answer is logged at level 0 with the URL shown without its query and
// without user information; proxy credentials are never logged. Nothing throws.
//
// Requests go over https only, or plain http to loopback addresses, following at most 5 redirects
// that keep to the same rule (see Curl). The proxy serves https to hosts that are not loopback
// only. A POST follows no redirect to another host: its form is
// not sent on, and the request fails with the redirect's answer.
//
// A request with time-out 0 (no limit) first asks whether the product's public web site answers a
// HEAD within 10 seconds, and fails at once when it does not.
//
// One thread at a time per object; callbacks run on the thread that performs the request.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/buffer/byte_buffer.h"
#include "foundation/http/curl_transfer.h"
#include "foundation/sync/templ.h"

namespace utils::curl {

// Counts are bytes; answering false aborts the transfer (libcurl's code becomes 42).
using ProgressFunction = bool (*)(void* context, int64_t download_total, int64_t downloaded, int64_t upload_total,
                                  int64_t uploaded);
// Text fields map a part name to its contents; file fields map a file path to its content type.
using FieldMap = std::map<std::wstring, std::wstring>;
using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

class CurlHelper : public templ::INonCopyable {
 public:
  static constexpr long kReachabilityTimeoutSeconds = 10;

  CurlHelper();
  ~CurlHelper() override;

  // Kept for the following requests.
  void SetProxy(const std::wstring& proxy);
  void SetProxyAuth(const std::wstring& user, const std::wstring& password);

  // The body of a 2xx answer; the empty buffer otherwise.
  containers::ByteBuffer Download(const std::wstring& url, long timeout_seconds, ProgressFunction progress = nullptr,
                                  void* context = nullptr, const std::wstring& user_agent = std::wstring());
  // The success flag.
  bool Head(const std::wstring& url, long timeout_seconds);
  // Text fields in key order, then the files that exist (each part named after the file's name);
  // missing files are left out.
  containers::ByteBuffer Post(const std::wstring& url, long timeout_seconds, const FieldMap& text_fields,
                              const FieldMap& file_fields, ProgressFunction progress = nullptr,
                              void* context = nullptr, const std::wstring& user_agent = std::wstring());
  // A HEAD on the public web site through this object's proxy, 10 seconds at most.
  bool IsServerReachable();

  bool Succeeded() const { return succeeded_; }
  long GetResponseCode() const { return response_code_; }
  long GetConnectCode() const { return connect_code_; }
  int32_t GetCurlCode() const { return curl_code_; }
  // The request URL, or the last "location" or "X-Sendfile" header's value.
  const std::wstring& GetUrl() const { return url_; }
  const HeaderList& GetHeaders() const { return headers_; }
  const containers::ByteBuffer& GetResponse() const { return response_; }

  // Where a file named by a "Content-Disposition" header would go, and the path derived from it.
  // The offered name is reduced to a plain file name (no folder, drive, stream or device name,
  // devices as IsDosDeviceName counts them), or gives no path at all; so does a name starting with
  // ".." or one that, joined to the folder, would name anything but a file directly inside it.
  void SetDownloadFolder(const std::wstring& folder) { download_folder_ = folder; }
  const std::wstring& GetDownloadFile() const { return download_file_; }

  // The site the reachability check asks; the build's setting by default.
  void SetReachabilityUrl(const std::wstring& url) { reachability_url_ = url; }
  const std::wstring& GetReachabilityUrl() const { return reachability_url_; }

  // The URL as log lines show it: no query, no user information.
  static std::wstring UrlForLog(const std::wstring& url);

 private:
  static int OnProgress(void* context, int64_t download_total, int64_t downloaded, int64_t upload_total,
                        int64_t uploaded);
  static size_t OnWrite(void* context, const char* data, size_t length);
  static void OnHeader(void* context, const std::wstring& line);

  void Reset();
  void InstallCallbacks();
  // The reachability gate of requests without a time limit; on failure this object reports the
  // probe's codes and the request fails.
  bool PassesReachabilityGate(long timeout_seconds);
  void ApplyConnection(const std::wstring& url, long timeout_seconds);
  // Runs the transfer and judges it; the operation name goes into the log lines.
  bool Finish(const wchar_t* operation, const std::wstring& url);
  containers::ByteBuffer TakeBody(const wchar_t* operation, const std::wstring& url);
  void Fail(int32_t curl_code);
  void HandleContentDisposition(const std::wstring& value);

  std::unique_ptr<Curl> transfer_;
  ProgressFunction progress_ = nullptr;
  void* context_ = nullptr;
  containers::ByteBuffer response_;
  HeaderList headers_;
  std::wstring download_folder_;
  std::wstring download_file_;
  long response_code_ = 0;
  long connect_code_ = 0;
  int32_t curl_code_ = 0;
  std::wstring url_;
  std::wstring proxy_;
  std::wstring proxy_user_;
  std::wstring proxy_password_;
  std::wstring reachability_url_;
  bool succeeded_ = false;
};

}  // namespace utils::curl
