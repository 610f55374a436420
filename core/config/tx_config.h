#pragma once
// The product's configuration store: the common store with the product's keys (scan areas,
// real-time protection switches, scan schedule and the file-upload choice) and their accessors.

#include <cstdint>
#include <string>

#include "core/config/sdk_config.h"
#include "foundation/time/date_time.h"

namespace sdk {
namespace core {

// Answers of "/config/settings/scanner/virus_total_upload_choice". The core compares the setting
// exactly with "always" (upload) and "never" (do not upload) and asks the host for anything else.
inline constexpr wchar_t kVirusTotalUploadAlways[] = L"always";
inline constexpr wchar_t kVirusTotalUploadAsk[] = L"ask";
inline constexpr wchar_t kVirusTotalUploadNever[] = L"never";

class TXConfig : public SDKConfig {
 public:
  // Builds the store, loads the product defaults, deletes the registry copy when asked, and reads.
  TXConfig(const std::wstring& program_name, const std::wstring& company_name, const std::wstring& file_path,
           const std::wstring& portable_path, const utils::containers::ByteBuffer& key, bool read_only,
           const Bus& bus, bool no_backup = false, bool delete_backup = false);
  ~TXConfig() override;

  // The common keys, then the product's.
  void LoadDefaults() override;
  bool CreateBlank(SDKConfig*& store, bool read_only, const utils::containers::ByteBuffer& key) override;

  // Dates are 64-bit counts of 100-ns units since 1601 (UTC); 0 is none.
  utils::DateTime GetLastScanDate();
  // A time-unit code of the scheduler and a count of those units: the low 32 bits of the number.
  int32_t GetScheduledScanInterval();
  int32_t GetScheduledScanIntervalCount();
  utils::DateTime GetScheduledScanIntervalTime();
};

}  // namespace core
}  // namespace sdk
