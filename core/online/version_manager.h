#pragma once
// The version check: asks the product's download service which version is available for the
// product and for a second software item the host may name, and remembers whether the installed
// version is outdated. Checks run on the thread that asks; one lock keeps the results of checks
// that run at the same time apart (each check asks the service outside the lock).

#include <cstdint>
#include <memory>
#include <string>

#include "core/bus/event_subscriptions.h"
#include "foundation/sync/synchronization.h"
#include "foundation/sync/templ.h"
#include "foundation/version/version_number.h"

namespace sdk {
namespace core {

class VersionManager : public utils::templ::INonCopyable {
 public:
  using Bus = std::shared_ptr<EventSubscriptions>;

  enum Entry : int32_t {
    kEntryProduct = 0,
    kEntrySecondary = 1,
  };

  enum Status : int32_t {
    kStatusNone = 0,      // no check has run
    kStatusFailed = 1,    // the last check failed
    kStatusOutdated = 2,  // the service names a newer version
    kStatusUpToDate = 3,  // also every entry without an application id
  };

  // Seconds one check may take.
  static constexpr long kCheckTimeoutSeconds = 5;
  // libcurl's code for a host name that did not resolve.
  static constexpr int32_t kCurlCouldNotResolveHost = 6;

  // One tracked software item.
  struct Software {
    Software() = default;
    Software(const std::wstring& current_text, const std::wstring& id);

    // Asks the download service (nothing when there is no application id) and sets available and
    // status. Unsynchronised: VersionManager runs it on a copy.
    void CheckIfOutdated(const Bus& bus);

    utils::VersionNumber current;    // parsed once at construction
    utils::VersionNumber available;  // named by the last answer; 0.0.0.0 before the first check
    std::wstring application_id;     // the name under which the service knows the software
    int32_t status = kStatusNone;
  };

  // Runs a forced check of the first entry, then of the second, before returning.
  VersionManager(const std::wstring& current_version, const std::wstring& application_id, const Bus& bus,
                 const std::wstring& second_current_version, const std::wstring& second_application_id);
  ~VersionManager() override;

  // The stored status, or a fresh check when forced or when no check has run yet. kStatusNone
  // for an unknown entry.
  int32_t GetStatus(int32_t entry, bool force);

  // Copies of an entry's fields (an empty record for an unknown entry).
  Software GetSoftware(int32_t entry);
  utils::VersionNumber GetCurrentVersion(int32_t entry);
  utils::VersionNumber GetAvailableVersion(int32_t entry);

  // True when a is greater than b, part by part as unsigned 32-bit numbers; marks are ignored.
  static bool CompareVersions(const utils::VersionNumber& a, const utils::VersionNumber& b);

  // Reads a version answer: blanks and line ends around it are ignored, then one to four dotted
  // decimal parts, each within a signed 32-bit part, and after four parts only the words "beta"
  // and "alpha"; the whole body, NULs included. False for anything else (an error page, an empty
  // body, an oversized part), which leaves the version untouched.
  static bool ParseVersionAnswer(const std::string& body, utils::VersionNumber* version);

  // The service's address for an application id.
  static std::wstring VersionServiceUrl(const std::wstring& application_id);

 private:
  Software* Find(int32_t entry);

  Software product_;
  Software secondary_;
  Bus bus_;
  utils::system::Synchronization lock_;
};

}  // namespace core
}  // namespace sdk
