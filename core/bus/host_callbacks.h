#pragma once
// What the host hands to the core besides the program description: its named events and the 35
// callback slots through which the core forwards bus events to it.
//
// Every slot is a plain function that may be null; its first argument is the address of the
// HostCallbacks record that the core holds (its own copy, not the host's original). The events
// belong to the host: the record keeps only their addresses, so copies of it signal the same
// events, and nothing here closes them.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "foundation/sync/event.h"

namespace sdk {
namespace core {

struct HostCallbacks;

// Slot signatures, named after the events they serve. Text arguments are passed by reference
// and copied by a host that keeps them.
using HostNotifyCallback = void (*)(HostCallbacks* callbacks);
using HostQueryCallback = bool (*)(HostCallbacks* callbacks);
using HostPointerCallback = bool (*)(HostCallbacks* callbacks, void* data);
using HostPointerNotifyCallback = void (*)(HostCallbacks* callbacks, void* data);
using HostTextCallback = bool (*)(HostCallbacks* callbacks, const std::wstring& text);
using HostTextPairCallback = bool (*)(HostCallbacks* callbacks, const std::wstring& first,
                                      const std::wstring& second);
using HostCoreInitializedCallback = bool (*)(HostCallbacks* callbacks);  // the answer is not used
using HostDownloadProgressCallback = bool (*)(HostCallbacks* callbacks, int64_t value1, int64_t value2,
                                              int64_t reserved1, int64_t reserved2);
using HostUploadProgressCallback = bool (*)(HostCallbacks* callbacks, const std::wstring& first,
                                            const std::wstring& second, int64_t value1, int64_t value2,
                                            int64_t value3, int64_t value4);
// Only the lowest bit of these answers counts.
using HostSignaturesProgressCallback = uint8_t (*)(HostCallbacks* callbacks, int64_t value1, int64_t value2);
using HostSignaturesChangedCallback = uint8_t (*)(HostCallbacks* callbacks, int32_t value);
using HostTranslateCallback = std::wstring (*)(HostCallbacks* callbacks, const std::wstring& text);
using HostOrvaneStatusCallback = bool (*)(HostCallbacks* callbacks, int32_t value1, int64_t value2);
using HostScanReminderCallback = bool (*)(HostCallbacks* callbacks, int32_t value);
using HostIpcStatusCallback = void (*)(HostCallbacks* callbacks, bool connected);

struct HostCallbacks {
  static constexpr size_t kSlotCount = 35;
  // The one host event the core signals (from slot 1's callback of the factory).
  static constexpr const wchar_t* kCoreInitializedEvent = L"TarvexDLL_CoreInitialized";

  // Event name -> the host's event (not owned).
  std::map<std::wstring, utils::system::Event*> events;

  // Slots in their fixed order; the comment names the bus event each one serves.
  HostNotifyCallback config_changed = nullptr;                              // 0 "config_changed"
  HostCoreInitializedCallback core_initialized = nullptr;                   // 1 "core_initialized"
  HostNotifyCallback reserved_slot2 = nullptr;                              // 2 never called
  HostNotifyCallback reserved_slot3 = nullptr;                              // 3 never called
  HostDownloadProgressCallback software_update_download_progress = nullptr;  // 4
  HostQueryCallback scanner_start_requested = nullptr;                      // 5
  HostTextCallback vtscanner_upload_permission = nullptr;                   // 6 "vtscanner_upload_request"
  HostTextCallback vtscanner_upload_confirmation = nullptr;                 // 7 "vtscanner_upload_request"
  HostUploadProgressCallback vtscanner_upload_progress = nullptr;           // 8
  HostTextPairCallback vtscanner_upload_started = nullptr;                  // 9
  HostTextPairCallback vtscanner_upload_finished = nullptr;                 // 10
  HostPointerCallback scanner_scan_progress = nullptr;                      // 11
  HostPointerCallback scanner_scan_detection = nullptr;                     // 12
  HostPointerCallback scanner_scan_update_detection = nullptr;              // 13
  HostSignaturesProgressCallback scanner_signatures_download_progress = nullptr;  // 14
  HostSignaturesChangedCallback scanner_signatures_changed = nullptr;       // 15
  HostPointerCallback scanner_removal_detection = nullptr;                  // 16
  HostPointerNotifyCallback advert_rotate = nullptr;                        // 17
  HostPointerCallback advert_notification = nullptr;                        // 18
  HostTranslateCallback scanner_report_translate = nullptr;                 // 19
  HostOrvaneStatusCallback orvane_status = nullptr;                         // 20
  HostPointerCallback orvane_installed_program = nullptr;                   // 21
  HostPointerCallback orvane_windows_update = nullptr;                      // 22
  HostPointerCallback orvane_program_update = nullptr;                      // 23
  HostPointerCallback orvane_downloadable_program = nullptr;                // 24
  HostNotifyCallback orvane_cache_modified = nullptr;                       // 25
  HostPointerCallback rtp_detection = nullptr;                              // 26
  HostQueryCallback software_update_available = nullptr;                    // 27
  HostScanReminderCallback scan_reminder = nullptr;                         // 28
  HostQueryCallback marketing_check = nullptr;                              // 29
  HostQueryCallback review_check = nullptr;                                 // 30
  HostNotifyCallback rtp_status_changed = nullptr;                          // 31
  HostPointerCallback new_event = nullptr;                                  // 32
  HostIpcStatusCallback ipc_status_changed = nullptr;                       // 33
  HostNotifyCallback scheduler_reloaded = nullptr;                          // 34

  // The host's event registered under the name, or null.
  utils::system::Event* FindEvent(const std::wstring& name) const;

  // Whether the slot at the index holds a function; false for an index past the last slot.
  bool IsSlotSet(size_t index) const;
};

}  // namespace core
}  // namespace sdk
