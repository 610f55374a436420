#include "core/bus/host_callbacks.h"

namespace sdk {
namespace core {

namespace {

template <typename Function>
bool Held(Function function) {
  return function != nullptr;
}

}  // namespace

utils::system::Event* HostCallbacks::FindEvent(const std::wstring& name) const {
  const auto found = events.find(name);
  return found == events.end() ? nullptr : found->second;
}

bool HostCallbacks::IsSlotSet(size_t index) const {
  switch (index) {
    case 0: return Held(config_changed);
    case 1: return Held(core_initialized);
    case 2: return Held(reserved_slot2);
    case 3: return Held(reserved_slot3);
    case 4: return Held(software_update_download_progress);
    case 5: return Held(scanner_start_requested);
    case 6: return Held(vtscanner_upload_permission);
    case 7: return Held(vtscanner_upload_confirmation);
    case 8: return Held(vtscanner_upload_progress);
    case 9: return Held(vtscanner_upload_started);
    case 10: return Held(vtscanner_upload_finished);
    case 11: return Held(scanner_scan_progress);
    case 12: return Held(scanner_scan_detection);
    case 13: return Held(scanner_scan_update_detection);
    case 14: return Held(scanner_signatures_download_progress);
    case 15: return Held(scanner_signatures_changed);
    case 16: return Held(scanner_removal_detection);
    case 17: return Held(advert_rotate);
    case 18: return Held(advert_notification);
    case 19: return Held(scanner_report_translate);
    case 20: return Held(orvane_status);
    case 21: return Held(orvane_installed_program);
    case 22: return Held(orvane_windows_update);
    case 23: return Held(orvane_program_update);
    case 24: return Held(orvane_downloadable_program);
    case 25: return Held(orvane_cache_modified);
    case 26: return Held(rtp_detection);
    case 27: return Held(software_update_available);
    case 28: return Held(scan_reminder);
    case 29: return Held(marketing_check);
    case 30: return Held(review_check);
    case 31: return Held(rtp_status_changed);
    case 32: return Held(new_event);
    case 33: return Held(ipc_status_changed);
    case 34: return Held(scheduler_reloaded);
    default: return false;
  }
}

}  // namespace core
}  // namespace sdk
