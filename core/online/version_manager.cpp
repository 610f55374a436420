#include "core/online/version_manager.h"

#include <cstdint>
#include <string>

#include "core/online/online_settings.h"
#include "foundation/http/curl_helper.h"
#include "foundation/logging/debug.h"
#include "foundation/text/wide_text.h"
#include "system/os/system_functions.h"
#include "system/threads/worker_thread.h"

namespace sdk {
namespace core {

namespace {

std::wstring AnswerText(const VersionManager::Bus& bus, const wchar_t* event) {
  EventValue answer = bus->Fire(event);
  return answer.Type() == kEventValueString ? answer.text : std::wstring();
}

// A check made on a worker's thread (the scheduler's hourly one above all) ends as soon as that
// worker is asked to stop, so that the worker leaves by itself instead of being killed inside
// libcurl. The context is the worker's thread, null elsewhere.
bool AbortOnStopRequest(void* context, int64_t, int64_t, int64_t, int64_t) {
  const auto* thread = static_cast<const utils::system::WorkerThread*>(context);
  return thread == nullptr || !thread->IsStopRequested();
}

}  // namespace

VersionManager::Software::Software(const std::wstring& current_text, const std::wstring& id)
    : current(current_text), application_id(id) {}

void VersionManager::Software::CheckIfOutdated(const Bus& bus) {
  if (application_id.empty()) {
    status = kStatusUpToDate;
    return;
  }

  utils::curl::CurlHelper curl;
  if (bus) {
    std::wstring proxy = AnswerText(bus, L"get_proxy_url");
    std::wstring password = AnswerText(bus, L"get_proxy_password");
    std::wstring user = AnswerText(bus, L"get_proxy_user");
    curl.SetProxy(proxy);
    curl.SetProxyAuth(user, password);
  }

  const utils::system::WorkerThread* worker = utils::system::WorkerThread::Current();
  utils::containers::ByteBuffer body =
      curl.Download(VersionServiceUrl(application_id), kCheckTimeoutSeconds, worker ? &AbortOnStopRequest : nullptr,
                    const_cast<utils::system::WorkerThread*>(worker), std::wstring());
  std::string text(reinterpret_cast<const char*>(body.Data()), body.Size());
  // Whatever the service answered that is not a version (an error page served with 200, an empty
  // body) is a failed check, not an answer of 0.0.0.0.
  utils::VersionNumber answered;
  bool is_version = ParseVersionAnswer(text, &answered);
  available = answered;

  utils::debug::Debug& log = utils::debug::Debug::Instance();
  if (curl.Succeeded() && !is_version) {
    log.Log(utils::debug::kLogWarning,
            L"[VersionManager::Software::CheckIfOutdated] The answer is not a version number");
    status = kStatusFailed;
    return;
  }
  if (curl.Succeeded()) {
    if (CompareVersions(available, current)) {
      status = kStatusOutdated;
      log.Log(utils::debug::kLogInfo, L"[VersionManager::Software::CheckIfOutdated] Software is outdated (%ls => %ls)",
              current.ToString().c_str(), available.ToString().c_str());
    } else {
      status = kStatusUpToDate;
      log.Log(utils::debug::kLogInfo, L"[VersionManager::Software::CheckIfOutdated] Software up to date (%ls)",
              current.ToString().c_str());
    }
    return;
  }

  // Only a failure before any completed check flushes the cache: at most once per entry.
  if (status == kStatusNone && curl.GetCurlCode() == kCurlCouldNotResolveHost) {
    log.Log(utils::debug::kLogWarning,
            L"[VersionManager::Software::CheckIfOutdated] DNS error while checking version, flushing DNS cache...");
    utils::system::FlushDnsCache();
  }
  status = kStatusFailed;
}

VersionManager::VersionManager(const std::wstring& current_version, const std::wstring& application_id,
                               const Bus& bus, const std::wstring& second_current_version,
                               const std::wstring& second_application_id)
    : product_(current_version, application_id), secondary_(second_current_version, second_application_id), bus_(bus) {
  GetStatus(kEntryProduct, true);
  GetStatus(kEntrySecondary, true);
}

VersionManager::~VersionManager() {}

VersionManager::Software* VersionManager::Find(int32_t entry) {
  if (entry == kEntryProduct) return &product_;
  if (entry == kEntrySecondary) return &secondary_;
  return nullptr;
}

int32_t VersionManager::GetStatus(int32_t entry, bool force) {
  Software work;
  {
    utils::system::ScopedLock hold(lock_);
    Software* software = Find(entry);
    if (software == nullptr) return kStatusNone;
    if (!force && software->status != kStatusNone) return software->status;
    work = *software;
  }
  // The request runs unlocked so that readers are never held up by the network.
  work.CheckIfOutdated(bus_);
  utils::system::ScopedLock hold(lock_);
  Software* software = Find(entry);
  software->available = work.available;
  software->status = work.status;
  return work.status;
}

VersionManager::Software VersionManager::GetSoftware(int32_t entry) {
  utils::system::ScopedLock hold(lock_);
  Software* software = Find(entry);
  return software != nullptr ? *software : Software();
}

utils::VersionNumber VersionManager::GetCurrentVersion(int32_t entry) { return GetSoftware(entry).current; }

utils::VersionNumber VersionManager::GetAvailableVersion(int32_t entry) { return GetSoftware(entry).available; }

bool VersionManager::CompareVersions(const utils::VersionNumber& a, const utils::VersionNumber& b) {
  const uint32_t left[] = {static_cast<uint32_t>(a.major), static_cast<uint32_t>(a.minor),
                           static_cast<uint32_t>(a.build), static_cast<uint32_t>(a.revision)};
  const uint32_t right[] = {static_cast<uint32_t>(b.major), static_cast<uint32_t>(b.minor),
                            static_cast<uint32_t>(b.build), static_cast<uint32_t>(b.revision)};
  for (int i = 0; i < 4; ++i) {
    if (left[i] != right[i]) return left[i] > right[i];
  }
  return false;
}

bool VersionManager::ParseVersionAnswer(const std::string& body, utils::VersionNumber* version) {
  const char* const kBlanks = " \t\r\n";
  size_t first = body.find_first_not_of(kBlanks);
  if (first == std::string::npos) return false;
  // Every byte of the body counts: a NUL ends nothing, so whatever follows one is judged too.
  std::string text = body.substr(first, body.find_last_not_of(kBlanks) + 1 - first);
  if (text.find('\0') != std::string::npos) return false;

  // The dotted parts run to the first blank; only marks may follow them. A part must fit a
  // version part: one that does not would be read as some other number.
  const uint64_t kMaxPart = 0x7FFFFFFF;
  size_t blank = text.find(' ');
  std::string dotted = text.substr(0, blank);
  int parts = 0;
  size_t position = 0;
  for (;;) {
    size_t dot = dotted.find('.', position);
    std::string part = dotted.substr(position, dot == std::string::npos ? std::string::npos : dot - position);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos || ++parts > 4) return false;
    uint64_t value = 0;
    for (char digit : part) {
      value = value * 10 + static_cast<uint64_t>(digit - '0');
      if (value > kMaxPart) return false;
    }
    if (dot == std::string::npos) break;
    position = dot + 1;
  }
  if (blank != std::string::npos) {
    if (parts != 4) return false;
    size_t start = blank + 1;
    while (start <= text.size()) {
      size_t end = text.find(' ', start);
      if (end == std::string::npos) end = text.size();
      std::string word = text.substr(start, end - start);
      if (!word.empty() && !utils::EqualsNoCase(utils::AnsiToWide(word), L"beta") &&
          !utils::EqualsNoCase(utils::AnsiToWide(word), L"alpha")) {
        return false;
      }
      start = end + 1;
    }
  }
  *version = utils::VersionNumber(utils::AnsiToWide(text));
  return true;
}

std::wstring VersionManager::VersionServiceUrl(const std::wstring& application_id) {
  return DownloadServiceUrl() +
         utils::FormatString(L"/api/?action=read&app=%ls&type=available_version", application_id.c_str());
}

}  // namespace core
}  // namespace sdk
