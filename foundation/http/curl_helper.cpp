#include "foundation/http/curl_helper.h"

#include <cwchar>
#include <new>

#include <windows.h>

#include "foundation/files/file_item.h"
#include "foundation/files/path_form.h"
#include "foundation/logging/debug.h"
#include "foundation/path/path_functions.h"
#include "foundation/text/wide_text.h"

// The product's public web site, asked by the reachability check: a build setting (an HTTPS root
// URL); the default is a placeholder for development builds.
#ifndef TX_PUBLIC_WEB_SITE_URL
#define TX_PUBLIC_WEB_SITE_URL "https://www.tarvex.invalid/"
#endif

namespace utils::curl {

using containers::ByteBuffer;
namespace PathHelpers = filesystem::PathHelpers;

namespace {

// A file name offered by a server names a plain file only, never a place, a stream or a device:
// directories and a drive are dropped, trailing dots and blanks go (Windows drops them too), and
// a name that is then empty, a device name, one that starts with "..", or one with a character no
// file name may hold gives none.
std::wstring PlainFileName(const std::wstring& name) {
  size_t slash = name.find_last_of(L"\\/");
  std::wstring bare = slash == std::wstring::npos ? name : name.substr(slash + 1);
  bool drive = bare.size() >= 2 && bare[1] == L':' &&
               ((bare[0] >= L'A' && bare[0] <= L'Z') || (bare[0] >= L'a' && bare[0] <= L'z'));
  if (drive) bare.erase(0, 2);
  while (!bare.empty() && (bare.back() == L'.' || bare.back() == L' ')) bare.pop_back();
  if (bare.empty() || bare.compare(0, 2, L"..") == 0 || filesystem::IsDosDeviceName(bare)) return std::wstring();
  for (wchar_t c : bare) {
    if (c < 0x20 || std::wcschr(L"<>:\"|?*", c) != nullptr) return std::wstring();
  }
  return bare;
}

// The full form of a path as the system resolves it; empty when it has none.
std::wstring FullPath(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return std::wstring();
  std::wstring full(size, L'\0');
  DWORD length = GetFullPathNameW(path.c_str(), size, &full[0], nullptr);
  if (length == 0 || length >= size) return std::wstring();
  full.resize(length);
  return full;
}

// Whether the joined path is the name directly inside the folder, as the system resolves both.
bool NamesFileInFolder(const std::wstring& joined, const std::wstring& folder, const std::wstring& name) {
  std::wstring full_folder = FullPath(folder);
  std::wstring full_joined = FullPath(joined);
  if (full_folder.empty() || full_joined.empty()) return false;
  if (full_folder.back() != L'\\') full_folder.push_back(L'\\');
  return EqualsNoCase(full_joined, full_folder + name);
}

}  // namespace

CurlHelper::CurlHelper() {
  try {
    reachability_url_ = AnsiToWide(TX_PUBLIC_WEB_SITE_URL);
  } catch (...) {
  }
  transfer_.reset(new (std::nothrow) Curl());
  InstallCallbacks();
}

CurlHelper::~CurlHelper() { transfer_.reset(); }

void CurlHelper::InstallCallbacks() {
  if (!transfer_) return;
  transfer_->SetProgressCallback(&CurlHelper::OnProgress, this);
  transfer_->SetWriteCallback(&CurlHelper::OnWrite, this);
  transfer_->SetHeaderCallback(&CurlHelper::OnHeader, this);
}

void CurlHelper::SetProxy(const std::wstring& proxy) {
  if (!transfer_) return;
  try {
    proxy_ = proxy;
  } catch (...) {
  }
}

void CurlHelper::SetProxyAuth(const std::wstring& user, const std::wstring& password) {
  if (!transfer_) return;
  try {
    proxy_user_ = user;
    proxy_password_ = password;
  } catch (...) {
  }
}

// Every request starts from a new handle; the results describe that request only.
void CurlHelper::Reset() {
  transfer_.reset();
  transfer_.reset(new (std::nothrow) Curl());
  response_.Clear();
  progress_ = nullptr;
  context_ = nullptr;
  headers_.clear();
  download_file_.clear();
  response_code_ = 0;
  connect_code_ = 0;
  curl_code_ = 0;
  succeeded_ = false;
  InstallCallbacks();
}

void CurlHelper::Fail(int32_t curl_code) {
  curl_code_ = curl_code;
  succeeded_ = false;
}

bool CurlHelper::IsServerReachable() {
  try {
    CurlHelper probe;
    probe.SetProxy(proxy_);
    probe.SetProxyAuth(proxy_user_, proxy_password_);
    return probe.Head(reachability_url_, kReachabilityTimeoutSeconds);
  } catch (...) {
    return false;
  }
}

bool CurlHelper::PassesReachabilityGate(long timeout_seconds) {
  if (timeout_seconds != 0) return true;
  CurlHelper probe;
  probe.SetProxy(proxy_);
  probe.SetProxyAuth(proxy_user_, proxy_password_);
  if (probe.Head(reachability_url_, kReachabilityTimeoutSeconds)) return true;
  // The failed HEAD has logged its own line; this object must not report an earlier success.
  Reset();
  response_code_ = probe.response_code_;
  Fail(probe.curl_code_);
  return false;
}

void CurlHelper::ApplyConnection(const std::wstring& url, long timeout_seconds) {
  transfer_->SetTimeout(timeout_seconds);
  transfer_->SetUrl(url);
}

bool CurlHelper::Finish(const wchar_t* operation, const std::wstring& url) {
  debug::Debug& log = debug::Debug::Instance();
  if (!transfer_) {
    Fail(kCurlOutOfMemory);
    log.Log(debug::kLogCritical, L"[CurlHelper::%ls] Error (CURL:%d) on %ls", operation, curl_code_,
            UrlForLog(url).c_str());
    return false;
  }
  transfer_->SetProxy(proxy_);
  transfer_->SetProxyUserPassword(proxy_user_, proxy_password_);
  bool performed = transfer_->Perform();
  if (transfer_->GetRefusal() == kRefusalInsecureAddress) {
    log.Log(debug::kLogCritical, L"[CurlHelper::%ls] Refused: only https, or http to loopback, on %ls", operation,
            UrlForLog(url).c_str());
  } else if (transfer_->GetRefusal() == kRefusalRedirectToOtherHost) {
    log.Log(debug::kLogCritical, L"[CurlHelper::%ls] Redirect to another host not followed on %ls", operation,
            UrlForLog(url).c_str());
  }
  if (!performed) {
    Fail(transfer_->GetLastCode());
    log.Log(debug::kLogCritical, L"[CurlHelper::%ls] Error (CURL:%d) on %ls", operation, curl_code_,
            UrlForLog(url).c_str());
    return false;
  }
  TransferInfo info = transfer_->GetInfo();
  response_code_ = info.response_code;
  connect_code_ = info.connect_code;
  curl_code_ = info.last_code;
  if (response_code_ >= 200 && response_code_ <= 299) {
    succeeded_ = true;
    return true;
  }
  succeeded_ = false;
  log.Log(debug::kLogCritical, L"[CurlHelper::%ls] Error (HTTP:%ld) on %ls", operation, response_code_,
          UrlForLog(url).c_str());
  return false;
}

ByteBuffer CurlHelper::TakeBody(const wchar_t* operation, const std::wstring& url) {
  ByteBuffer body(response_);
  if (body.Size() == response_.Size()) return body;
  // A copy that could not be made must not pass for an empty answer.
  Fail(kCurlOutOfMemory);
  debug::Debug::Instance().Log(debug::kLogCritical, L"[CurlHelper::%ls] Error (CURL:%d) on %ls", operation,
                               curl_code_, UrlForLog(url).c_str());
  return ByteBuffer();
}

ByteBuffer CurlHelper::Download(const std::wstring& url, long timeout_seconds, ProgressFunction progress,
                                void* context, const std::wstring& user_agent) {
  try {
    if (!PassesReachabilityGate(timeout_seconds)) return ByteBuffer();
    Reset();
    progress_ = progress;
    context_ = context;
    url_ = url;
    if (transfer_) {
      ApplyConnection(url, timeout_seconds);
      transfer_->SetUserAgent(user_agent);
    }
    if (!Finish(L"Download", url)) return ByteBuffer();
    return TakeBody(L"Download", url);
  } catch (...) {
    Fail(kCurlOutOfMemory);
    return ByteBuffer();
  }
}

bool CurlHelper::Head(const std::wstring& url, long timeout_seconds) {
  try {
    Reset();
    url_ = url;
    if (transfer_) {
      transfer_->SetNoBody(true);
      ApplyConnection(url, timeout_seconds);
    }
    return Finish(L"Head", url);
  } catch (...) {
    Fail(kCurlOutOfMemory);
    return false;
  }
}

ByteBuffer CurlHelper::Post(const std::wstring& url, long timeout_seconds, const FieldMap& text_fields,
                            const FieldMap& file_fields, ProgressFunction progress, void* context,
                            const std::wstring& user_agent) {
  try {
    if (!PassesReachabilityGate(timeout_seconds)) return ByteBuffer();
    Reset();
    progress_ = progress;
    context_ = context;
    url_ = url;
    if (transfer_) {
      // The form (a token among its fields) goes to the requested host only.
      transfer_->SetSameHostRedirects(true);
      for (const auto& field : text_fields) transfer_->AddFormField(field.first, field.second, std::wstring());
      for (const auto& field : file_fields) {
        filesystem::FileItem item(field.first);
        if (!item.Exists()) continue;
        transfer_->AddFormFile(item.path.file_name, item.path.qualified, item.path.file_name, field.second);
      }
      ApplyConnection(url, timeout_seconds);
      transfer_->SetUserAgent(user_agent);
    }
    if (!Finish(L"Post", url)) return ByteBuffer();
    return TakeBody(L"Post", url);
  } catch (...) {
    Fail(kCurlOutOfMemory);
    return ByteBuffer();
  }
}

int CurlHelper::OnProgress(void* context, int64_t download_total, int64_t downloaded, int64_t upload_total,
                           int64_t uploaded) {
  CurlHelper* self = static_cast<CurlHelper*>(context);
  if (!self->progress_) return 0;
  return self->progress_(self->context_, download_total, downloaded, upload_total, uploaded) ? 0 : 1;
}

size_t CurlHelper::OnWrite(void* context, const char* data, size_t length) {
  CurlHelper* self = static_cast<CurlHelper*>(context);
  if (length == 0) return 0;
  // The body is held in memory within the byte buffer's limit; a body that would pass it, or a
  // copy that faulted, ends the transfer with a write error instead of a cut body.
  if (length >= ByteBuffer::kMaxSize - self->response_.Size()) return 0;
  if (!self->response_.AppendBytes(data, length)) return 0;
  return length;
}

void CurlHelper::OnHeader(void* context, const std::wstring& line) {
  CurlHelper* self = static_cast<CurlHelper*>(context);
  std::wstring text;
  text.reserve(line.size());
  for (wchar_t c : line) {
    if (c != L'\r' && c != L'\n') text.push_back(c);
  }
  // The name ends at the first ':'; the value is the rest without the blanks around it, so a URL
  // or an IPv6 address keeps all its colons.
  size_t colon = text.find(L':');
  if (colon == std::wstring::npos) return;
  std::wstring name = text.substr(0, colon);
  size_t first = text.find_first_not_of(L" \t", colon + 1);
  if (name.empty() || first == std::wstring::npos) return;
  std::wstring value = text.substr(first, text.find_last_not_of(L" \t") + 1 - first);
  self->headers_.emplace_back(name, value);
  if (EqualsNoCase(name, L"location") || EqualsNoCase(name, L"X-Sendfile")) self->url_ = value;
  if (EqualsNoCase(name, L"Content-Disposition")) self->HandleContentDisposition(value);
}

void CurlHelper::HandleContentDisposition(const std::wstring& value) {
  std::wstring trimmed = Trim(value);
  if (FindNoCase(trimmed, L"filename=") < 0) return;
  for (const std::wstring& part : SplitString(trimmed, L";", L"\"")) {
    std::wstring parameter = Trim(part);
    if (!StartsWithNoCase(parameter, L"filename=")) continue;
    StringList pair = SplitString(parameter, L"=", L"\"");
    if (pair.size() < 2) continue;
    std::wstring file_name = PlainFileName(PathHelpers::UnquotePath(pair[1]));
    if (file_name.empty()) continue;
    if (!PathHelpers::IsDirectory(download_folder_)) {
      download_file_ = download_folder_;
      continue;
    }
    // The join canonicalises; a name it would carry out of the folder gives none.
    std::wstring joined = PathHelpers::JoinPath(download_folder_, file_name);
    if (!NamesFileInFolder(joined, download_folder_, file_name)) continue;
    download_file_ = joined;
  }
}

std::wstring CurlHelper::UrlForLog(const std::wstring& url) {
  try {
    std::wstring shown = url.substr(0, url.find(L'?'));
    size_t scheme = shown.find(L"://");
    size_t authority = scheme == std::wstring::npos ? 0 : scheme + 3;
    size_t end = shown.find_first_of(L"/#", authority);
    if (end == std::wstring::npos) end = shown.size();
    size_t at = shown.rfind(L'@', end);
    if (at != std::wstring::npos && at >= authority && at < end) shown.erase(authority, at + 1 - authority);
    return shown;
  } catch (...) {
    return std::wstring();
  }
}

}  // namespace utils::curl
