// The core's bus handlers: forwarding to the host's callback slots, the callables that lend the
// core's services, and the few questions the core answers itself.
#include <cstdint>
#include <memory>
#include <string>

#include "core/bus/tx_core.h"
#include "core/cli/cli_engine.h"
#include "core/config/sdk_config.h"
#include "core/config/tx_config.h"
#include "core/online/updater.h"
#include "core/online/version_manager.h"
#include "core/protection/orvane_component.h"
#include "core/reports/report_engine.h"
#include "system/os/os_version.h"
#include "system/os/system_functions.h"

namespace sdk {
namespace core {

namespace {

// A host slot's answer is read as the byte it returned: any non-zero byte is true, whatever the
// host's compiler keeps in the rest of the register.
template <typename Result, typename... Parameters>
using SlotFunction = Result (*)(HostCallbacks*, Parameters...);

template <typename Result, typename... Parameters, typename... Arguments>
uint8_t CallForByte(SlotFunction<Result, Parameters...> slot, HostCallbacks* host, Arguments&&... arguments) {
  auto byte_slot = reinterpret_cast<SlotFunction<uint8_t, Parameters...>>(reinterpret_cast<void (*)()>(slot));
  return byte_slot(host, std::forward<Arguments>(arguments)...);
}

int32_t Low32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }

EventValue Callable(void* function, void* core) {
  if (core == nullptr) return EventValue(static_cast<void*>(nullptr));
  EventValueList pair;
  pair.emplace_back(function);
  pair.emplace_back(core);
  return EventValue(pair);
}

}  // namespace

// Friend of TXCore: every handler reads the core's members through its context, without the core
// lock (references are set during start-up and cleared only after the core has unsubscribed).
struct TXCoreHandlers {
  static TXCore* Core(void* context) { return static_cast<TXCore*>(context); }
  static HostCallbacks* Host(TXCore* core) { return &core->callbacks_; }

  // A slot with no further arguments that answers a boolean.
  template <SlotFunction<bool> HostCallbacks::*Slot>
  static EventValue Query(void* context, const EventValueList&) {
    TXCore* core = Core(context);
    if (core == nullptr || Host(core)->*Slot == nullptr) return EventValue(true);
    return EventValue(CallForByte(Host(core)->*Slot, Host(core)) != 0);
  }

  // A slot that takes the first argument's pointer and answers a boolean.
  template <SlotFunction<bool, void*> HostCallbacks::*Slot>
  static EventValue Pointer(void* context, const EventValueList& arguments) {
    TXCore* core = Core(context);
    if (core == nullptr || Host(core)->*Slot == nullptr || arguments.empty()) return EventValue(true);
    return EventValue(CallForByte(Host(core)->*Slot, Host(core), arguments[0].pointer) != 0);
  }

  // A slot without an answer; the row's fixed answer (empty for "no answer").
  template <SlotFunction<void> HostCallbacks::*Slot, int Answer>
  static EventValue Notify(void* context, const EventValueList&) {
    TXCore* core = Core(context);
    if (core != nullptr && Host(core)->*Slot != nullptr) (Host(core)->*Slot)(Host(core));
    return FixedAnswer(Answer);
  }

  static constexpr int kAnswerEmpty = -1;
  static constexpr int kAnswerFalse = 0;
  static constexpr int kAnswerTrue = 1;
  static EventValue FixedAnswer(int answer) {
    if (answer == kAnswerEmpty) return EventValue();
    return EventValue(answer == kAnswerTrue);
  }

  // --- rows with arguments -------------------------------------------------------------------

  static EventValue DownloadProgress(void* context, const EventValueList& arguments) {
    TXCore* core = Core(context);
    if (core == nullptr || !Host(core)->software_update_download_progress || arguments.size() < 2) {
      return EventValue(true);
    }
    return EventValue(CallForByte(Host(core)->software_update_download_progress, Host(core), arguments[0].integer,
                                  arguments[1].integer, int64_t{0}, int64_t{0}) != 0);
  }

  static EventValue ScanReminder(void* context, const EventValueList& arguments) {
    TXCore* core = Core(context);
    if (core == nullptr || !Host(core)->scan_reminder || arguments.empty()) return EventValue(true);
    return EventValue(CallForByte(Host(core)->scan_reminder, Host(core), Low32(arguments[0].integer)) != 0);
  }

  static EventValue AdvertRotate(void* context, const EventValueList& arguments) {
    TXCore* core = Core(context);
    if (core != nullptr && Host(core)->advert_rotate && !arguments.empty()) {
      Host(core)->advert_rotate(Host(core), arguments[0].pointer);
    }
    return EventValue(true);
  }

  static EventValue OrvaneStatus(void* context, const EventValueList& arguments) {
    TXCore* core = Core(context);
    if (core == nullptr || !Host(core)->orvane_status || arguments.size() < 2) return EventValue(true);
    return EventValue(CallForByte(Host(core)->orvane_status, Host(core), Low32(arguments[0].integer),
                                  arguments[1].integer) != 0);
  }

  static EventValue UploadProgress(void* context, const EventValueList& arguments) {
    TXCore* core = Core(context);
    if (core == nullptr || !Host(core)->vtscanner_upload_progress || arguments.size() < 6) return EventValue(true);
    return EventValue(CallForByte(Host(core)->vtscanner_upload_progress, Host(core), arguments[0].text,
                                  arguments[1].text, arguments[2].integer, arguments[3].integer,
                                  arguments[4].integer, arguments[5].integer) != 0);
  }

  template <SlotFunction<bool, const std::wstring&, const std::wstring&> HostCallbacks::*Slot>
  static EventValue TextPair(void* context, const EventValueList& arguments) {
    TXCore* core = Core(context);
    if (core == nullptr || Host(core)->*Slot == nullptr || arguments.size() < 2) return EventValue(true);
    return EventValue(CallForByte(Host(core)->*Slot, Host(core), arguments[0].text, arguments[1].text) != 0);
  }

  static EventValue SignaturesChanged(void* context, const EventValueList& arguments) {
    TXCore* core = Core(context);
    if (core == nullptr || !Host(core)->scanner_signatures_changed || arguments.empty()) return EventValue(true);
    const uint8_t answer = Host(core)->scanner_signatures_changed(Host(core), Low32(arguments[0].integer));
    return EventValue((answer & 1) != 0);
  }

  static EventValue SignaturesProgress(void* context, const EventValueList& arguments) {
    TXCore* core = Core(context);
    if (core == nullptr || !Host(core)->scanner_signatures_download_progress || arguments.size() < 2) {
      return EventValue(true);
    }
    const uint8_t answer =
        Host(core)->scanner_signatures_download_progress(Host(core), arguments[0].integer, arguments[1].integer);
    return EventValue((answer & 1) != 0);
  }

  static EventValue IpcStatusChanged(void* context, const EventValueList& arguments) {
    TXCore* core = Core(context);
    if (core != nullptr && Host(core)->ipc_status_changed && !arguments.empty()) {
      Host(core)->ipc_status_changed(Host(core), arguments[0].flag);
    }
    return EventValue(true);
  }

  static EventValue Translate(void* context, const EventValueList& arguments) {
    TXCore* core = Core(context);
    if (arguments.empty()) return EventValue(std::wstring());
    if (core == nullptr || !Host(core)->scanner_report_translate) return EventValue(arguments[0].text);
    return EventValue(Host(core)->scanner_report_translate(Host(core), arguments[0].text));
  }

  static EventValue Always(void*, const EventValueList&) { return EventValue(true); }
  static EventValue Nothing(void*, const EventValueList&) { return EventValue(); }

  // --- answers of the core's own ---------------------------------------------------------------

  static EventValue ProxyUrl(void* context, const EventValueList&) {
    TXCore* core = Core(context);
    return EventValue(core != nullptr && core->config_ ? core->config_->GetProxyUrl() : std::wstring());
  }
  static EventValue ProxyUser(void* context, const EventValueList&) {
    TXCore* core = Core(context);
    return EventValue(core != nullptr && core->config_ ? core->config_->GetProxyUser() : std::wstring());
  }
  static EventValue ProxyPassword(void* context, const EventValueList&) {
    TXCore* core = Core(context);
    return EventValue(core != nullptr && core->config_ ? core->config_->GetProxyPassword() : std::wstring());
  }

  static EventValue ClientInfo(void* context, const EventValueList& arguments) {
    TXCore* core = Core(context);
    if (core == nullptr || arguments.empty() || !core->version_manager_ || arguments[0].pointer == nullptr) {
      return EventValue();
    }
    EventValueMap& info = *static_cast<EventValueMap*>(arguments[0].pointer);
    std::wstring machine_id;
    utils::system::GetMachineId(&machine_id);
    utils::system::OSVersion os;
    VersionManager& versions = *core->version_manager_;
    info[L"machineid"] = EventValue(machine_id);
    info[L"operatingsystem"] = EventValue(os.full_text);
    info[L"status"] = EventValue(L"Online");
    info[L"name"] = EventValue(core->program_.program_name.Get());
    info[L"version"] = EventValue(versions.GetCurrentVersion(VersionManager::kEntryProduct).ToString());
    info[L"available"] = EventValue(versions.GetAvailableVersion(VersionManager::kEntryProduct).ToString());
    info[L"outdated"] =
        EventValue(versions.GetStatus(VersionManager::kEntryProduct, false) == VersionManager::kStatusOutdated);
    return EventValue(true);
  }

  static EventValue UpdateRequested(void* context, const EventValueList&) {
    TXCore* core = Core(context);
    if (core == nullptr || !core->version_manager_ || !core->updater_) return EventValue(false);
    if (core->version_manager_->GetStatus(VersionManager::kEntryProduct, false) != VersionManager::kStatusOutdated) {
      return EventValue(false);
    }
    return EventValue(core->updater_->LaunchUpdateClient(true));
  }

  static EventValue UploadRequest(void* context, const EventValueList& arguments) {
    TXCore* core = Core(context);
    if (core == nullptr || arguments.empty()) return EventValue(true);
    HostCallbacks* host = Host(core);
    const std::wstring& name = arguments[0].text;
    const bool permitted =
        host->vtscanner_upload_permission == nullptr || CallForByte(host->vtscanner_upload_permission, host, name) != 0;
    if (permitted) {
      TXConfig* product = dynamic_cast<TXConfig*>(core->config_.get());
      if (product != nullptr) {
        const std::wstring choice = product->GetVirusTotalUploadChoice();
        if (choice == kVirusTotalUploadAlways) return EventValue(true);
        if (choice == kVirusTotalUploadNever) return EventValue(false);
      }
    }
    if (host->vtscanner_upload_confirmation == nullptr) return EventValue(true);
    return EventValue(CallForByte(host->vtscanner_upload_confirmation, host, name) != 0);
  }

  // --- callables -------------------------------------------------------------------------------

  template <typename Service>
  static void* Function(CoreReferenceFunction<Service> function) {
    return reinterpret_cast<void*>(function);
  }

  static EventValue ConfigCallable(void* context, const EventValueList&) {
    return Callable(Function<SDKConfig>(&TXCore::GetConfigReference), context);
  }
  static EventValue VersionCallable(void* context, const EventValueList&) {
    return Callable(Function<VersionManager>(&TXCore::GetVersionReference), context);
  }
  static EventValue ReportingCallable(void* context, const EventValueList&) {
    return Callable(Function<reporting::ReportEngine>(&TXCore::GetReportingReference), context);
  }
  static EventValue CliCallable(void* context, const EventValueList&) {
    return Callable(Function<CLIEngine>(&TXCore::GetCliReference), context);
  }
  static EventValue OrvaneCallable(void* context, const EventValueList&) {
    return Callable(Function<OrvaneComponent>(&TXCore::GetOrvaneReference), context);
  }
  static EventValue WorkerCallable(void* context, const EventValueList&) {
    CoreWorkerReferenceFunction function = &TXCore::GetWorkerReference;
    return Callable(reinterpret_cast<void*>(function), context);
  }

  // --- the host bridge (priority 1) -------------------------------------------------------------

  static EventValue CoreInitialized(void* context, const EventValueList&) {
    TXCore* core = Core(context);
    if (core != nullptr && Host(core)->core_initialized != nullptr) Host(core)->core_initialized(Host(core));
    return EventValue();
  }

  static EventValue RtpClientInitialized(void* context, const EventValueList&) {
    TXCore* core = Core(context);
    if (core != nullptr && core->config_) core->config_->Read(true);
    return EventValue();
  }
};

namespace {

struct HandlerRow {
  const wchar_t* event;
  EventHandler handler;
};

using H = TXCoreHandlers;

// In subscription order.
const HandlerRow kHandlers[] = {
    {L"config_changed", &H::Notify<&HostCallbacks::config_changed, H::kAnswerEmpty>},
    {L"get_config_callback", &H::ConfigCallable},
    {L"get_proxy_url", &H::ProxyUrl},
    {L"get_proxy_user", &H::ProxyUser},
    {L"get_proxy_password", &H::ProxyPassword},
    {L"software_update_download_progress", &H::DownloadProgress},
    {L"scanner_start_requested", &H::Query<&HostCallbacks::scanner_start_requested>},
    {L"software_update_available", &H::Query<&HostCallbacks::software_update_available>},
    {L"get_version_callback", &H::VersionCallable},
    {L"get_reporting_callback", &H::ReportingCallable},
    {L"get_cli_callback", &H::CliCallable},
    {L"get_orvane_callback", &H::OrvaneCallable},
    {L"scan_reminder", &H::ScanReminder},
    {L"review_check", &H::Query<&HostCallbacks::review_check>},
    {L"advert_notification", &H::Pointer<&HostCallbacks::advert_notification>},
    {L"advert_rotate", &H::AdvertRotate},
    {L"get_worker_callback", &H::WorkerCallable},
    {L"get_client_info", &H::ClientInfo},
    {L"software_update_requested", &H::UpdateRequested},
    {L"orvane_cache_modified", &H::Notify<&HostCallbacks::orvane_cache_modified, H::kAnswerFalse>},
    {L"orvane_status", &H::OrvaneStatus},
    {L"orvane_installed_program", &H::Pointer<&HostCallbacks::orvane_installed_program>},
    {L"orvane_windows_update", &H::Pointer<&HostCallbacks::orvane_windows_update>},
    {L"orvane_downloadable_program", &H::Pointer<&HostCallbacks::orvane_downloadable_program>},
    {L"orvane_program_update", &H::Pointer<&HostCallbacks::orvane_program_update>},
    {L"vtscanner_upload_request", &H::UploadRequest},
    {L"vtscanner_upload_progress", &H::UploadProgress},
    {L"vtscanner_upload_started", &H::TextPair<&HostCallbacks::vtscanner_upload_started>},
    {L"vtscanner_upload_finished", &H::TextPair<&HostCallbacks::vtscanner_upload_finished>},
    {L"scanner_signatures_changed", &H::SignaturesChanged},
    {L"scanner_signatures_download_progress", &H::SignaturesProgress},
    {L"scanner_report_translate", &H::Translate},
    {L"scanner_exclusions_changed", &H::Always},
    {L"scanner_scan_progress", &H::Pointer<&HostCallbacks::scanner_scan_progress>},
    {L"scanner_scan_detection", &H::Pointer<&HostCallbacks::scanner_scan_detection>},
    {L"scanner_scan_update_detection", &H::Pointer<&HostCallbacks::scanner_scan_update_detection>},
    {L"scanner_removal_detection", &H::Pointer<&HostCallbacks::scanner_removal_detection>},
    {L"marketing_check", &H::Query<&HostCallbacks::marketing_check>},
    {L"telemetry_populate", &H::Nothing},
    {L"rtp_detection", &H::Pointer<&HostCallbacks::rtp_detection>},
    {L"rtp_status_changed", &H::Notify<&HostCallbacks::rtp_status_changed, H::kAnswerTrue>},
    {L"new_event", &H::Pointer<&HostCallbacks::new_event>},
    {L"ipc_status_changed", &H::IpcStatusChanged},
    {L"scheduler_reloaded", &H::Notify<&HostCallbacks::scheduler_reloaded, H::kAnswerTrue>},
};
static_assert(sizeof(kHandlers) / sizeof(kHandlers[0]) == TXCore::kHandlerCount, "one row per core handler");

const HandlerRow kHostBridge[] = {
    {L"core_initialized", &H::CoreInitialized},
    {L"rtp_client_initialized", &H::RtpClientInitialized},
};
static_assert(sizeof(kHostBridge) / sizeof(kHostBridge[0]) == TXCore::kHostBridgeHandlerCount,
              "one row per host-bridge handler");

}  // namespace

void TXCore::SubscribeHandlers() {
  for (const HandlerRow& row : kHandlers) bus_->Subscribe(row.event, this, row.handler, this, kHandlerPriority);
}

void TXCore::SubscribeHostBridge() {
  for (const HandlerRow& row : kHostBridge) bus_->Subscribe(row.event, this, row.handler, this, kHostBridgePriority);
}

// ---------------------------------------------------------------------------------------------
// Callables

void TXCore::GetConfigReference(std::shared_ptr<SDKConfig>* reference, void* core) {
  if (reference == nullptr) return;
  reference->reset();
  if (core != nullptr) *reference = static_cast<TXCore*>(core)->config_;
}

void TXCore::GetVersionReference(std::shared_ptr<VersionManager>* reference, void* core) {
  if (reference == nullptr) return;
  reference->reset();
  if (core != nullptr) *reference = static_cast<TXCore*>(core)->version_manager_;
}

void TXCore::GetReportingReference(std::shared_ptr<reporting::ReportEngine>* reference, void* core) {
  if (reference == nullptr) return;
  reference->reset();
  if (core != nullptr) *reference = static_cast<TXCore*>(core)->reports_;
}

void TXCore::GetCliReference(std::shared_ptr<CLIEngine>* reference, void* core) {
  if (reference == nullptr) return;
  reference->reset();
  if (core != nullptr) *reference = static_cast<TXCore*>(core)->cli_;
}

void TXCore::GetOrvaneReference(std::shared_ptr<OrvaneComponent>* reference, void* core) {
  if (reference == nullptr) return;
  reference->reset();
  if (core != nullptr) *reference = static_cast<TXCore*>(core)->orvane_;
}

void TXCore::GetWorkerReference(std::shared_ptr<utils::system::IWorker>* reference, void* core,
                                const std::wstring& name) {
  if (reference == nullptr) return;
  reference->reset();
  if (core == nullptr) return;
  Workers& workers = static_cast<TXCore*>(core)->workers_;
  if (workers.MarkInUse(name)) *reference = workers.LockForUse(name);
}

}  // namespace core
}  // namespace sdk
