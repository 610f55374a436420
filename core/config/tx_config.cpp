#include "core/config/tx_config.h"

#include <new>

#include "foundation/files/file_functions.h"

namespace sdk {
namespace core {

using utils::containers::ByteBuffer;

TXConfig::TXConfig(const std::wstring& program_name, const std::wstring& company_name, const std::wstring& file_path,
                   const std::wstring& portable_path, const ByteBuffer& key, bool read_only, const Bus& bus,
                   bool no_backup, bool delete_backup)
    : SDKConfig(program_name, company_name, file_path, portable_path, key, read_only, bus, no_backup) {
  TXConfig::LoadDefaults();
  if (delete_backup) DeleteBackup();
  Read(true);
}

TXConfig::~TXConfig() {}

void TXConfig::LoadDefaults() {
  SDKConfig::LoadDefaults();

  ConfigTreeNode scanner;
  scanner.AddItem(L"processes", EventValue(true));
  scanner.AddItem(L"windows", EventValue(true));
  scanner.AddItem(L"services", EventValue(true));
  scanner.AddItem(L"tasks", EventValue(true));
  scanner.AddItem(L"registry", EventValue(true));
  scanner.AddItem(L"wmi", EventValue(true));
  scanner.AddItem(L"malpe", EventValue(false));
  scanner.AddItem(L"hosts_file", EventValue(true));
  scanner.AddItem(L"filesystem", EventValue(true));
  scanner.AddItem(L"web_browsers", EventValue(true));
  scanner.AddItem(L"ark", EventValue(true));
  scanner.AddItem(L"disks", EventValue(true));
  scanner.AddItem(L"drivers", EventValue(true));
  scanner.AddItem(L"orvane", EventValue(true));
  scanner.AddItem(L"archives", EventValue(true));
  scanner.AddItem(L"background_scan", EventValue(true));
  scanner.AddItem(L"virus_total_upload_choice", EventValue(kVirusTotalUploadAlways));

  ConfigTreeNode rtp;
  rtp.AddItem(L"ame", EventValue(true));
  rtp.AddItem(L"doclock", EventValue(true));
  rtp.AddItem(L"data_leak_prevention", EventValue(false));
  rtp.AddItem(L"doclock_folders", EventValue(utils::StringList()));
  rtp.AddItem(L"first_launch", EventValue(true));

  ConfigTreeNode& settings = DefaultTree().AddChild(L"config").AddChild(L"settings");
  settings.children[L"scanner"] = scanner;
  settings.children[L"rtp"] = rtp;
  settings.AddItem(L"last_scan_date", EventValue(static_cast<int64_t>(0)));
  settings.AddItem(L"scheduled_scan_interval", EventValue(static_cast<int64_t>(0)));
  settings.AddItem(L"scheduled_scan_interval_count", EventValue(static_cast<int64_t>(0)));
  settings.AddItem(L"scheduled_scan_interval_time", EventValue(static_cast<int64_t>(0)));
  settings.AddItem(L"first_launch_14", EventValue(true));
}

bool TXConfig::CreateBlank(SDKConfig*& store, bool read_only, const ByteBuffer& key) {
  // The constructor loads the defaults and reads.
  TXConfig* blank = new (std::nothrow) TXConfig(GetProgramName(), GetCompanyName(),
                                                utils::filesystem::MakeTempFileName(), std::wstring(), key, read_only,
                                                Bus(), true, false);
  if (blank == nullptr) return false;
  // The referenced store may be this one: nothing of it is touched after the delete.
  SDKConfig* old = store;
  store = blank;
  delete old;
  return true;
}

utils::DateTime TXConfig::GetLastScanDate() {
  return utils::DateTime(static_cast<uint64_t>(GetNumber(L"/config/settings/last_scan_date")));
}

int32_t TXConfig::GetScheduledScanInterval() {
  return static_cast<int32_t>(static_cast<uint32_t>(GetNumber(L"/config/settings/scheduled_scan_interval")));
}

int32_t TXConfig::GetScheduledScanIntervalCount() {
  return static_cast<int32_t>(static_cast<uint32_t>(GetNumber(L"/config/settings/scheduled_scan_interval_count")));
}

utils::DateTime TXConfig::GetScheduledScanIntervalTime() {
  return utils::DateTime(static_cast<uint64_t>(GetNumber(L"/config/settings/scheduled_scan_interval_time")));
}

}  // namespace core
}  // namespace sdk
