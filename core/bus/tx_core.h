#pragma once
// The product core: owns the bus that every service shares, builds the services (configuration,
// command line, updater, version check, telemetry, report list, scheduler, web agent), starts the
// worker threads, answers the services' bus requests and forwards bus events to the host's
// callback slots.
//
// Start-up runs in two stages: a short one on the caller's thread (the constructor, InitImpl) and
// the main one (Init) on the one-shot worker "TXCoreInitializationWorker", which ends by firing
// "core_initialized". CreateCore waits for that announcement through a host event.
//
// The core lock guards start-up and clean-up only; bus handlers never take it. Teardown removes
// the core's subscriptions before it stops the workers that fire events, so no handler can run on
// a core that is going away.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/bus/event_subscriptions.h"
#include "core/bus/host_callbacks.h"
#include "core/bus/program_config.h"
#include "core/bus/workers.h"
#include "core/install/install_manager.h"
#include "foundation/sync/synchronization.h"
#include "foundation/sync/templ.h"
#include "foundation/text/wide_text.h"
#include "system/threads/worker.h"

namespace utils {
namespace debug {
class Debug;
}
}  // namespace utils

namespace sdk {

namespace agent {
class Agent;
}
namespace reporting {
class ReportEngine;
}

namespace core {

class CLIEngine;
class CoreScanner;
class OrvaneComponent;
class RtpClient;
class RtpService;
class SDKConfig;
class Telemetry;
class TXCore;
class Updater;
class VersionManager;

// What CreateCore puts into the program description.
inline constexpr wchar_t kCoreProgramName[] = L"TarvexDLL";
inline constexpr wchar_t kCoreProgramVersion[] = L"4.0.0.0";
inline constexpr wchar_t kCoreCompanyName[] = L"Calvion Software";
inline constexpr wchar_t kCoreInternalName[] = L"tarvexdll";
inline constexpr wchar_t kCoreConfigFileName[] = L"config.ini";
inline constexpr wchar_t kCoreLogFolderName[] = L"Debug";
inline constexpr wchar_t kCoreReportFolderName[] = L"reports";

// How long CreateCore waits for the core to announce itself.
constexpr DWORD kCoreStartTimeoutMs = 10000;
// How long the teardown waits for an initialisation that was asked to stop. Its longest steps
// (the version checks) end early on that request.
constexpr DWORD kCoreInitEndTimeoutMs = 30000;

// The callables of the "get_..._callback" answers: the function fills the output slot with the
// core's service (left empty when there is none) and receives the core as context.
template <typename Service>
using CoreReferenceFunction = void (*)(std::shared_ptr<Service>* reference, void* core);
// The worker callable also takes the worker's name.
using CoreWorkerReferenceFunction = void (*)(std::shared_ptr<utils::system::IWorker>* reference, void* core,
                                             const std::wstring& name);

// The one-shot worker that runs the core's main start-up stage. Not registered in Workers.
class TXCoreInitializationWorker : public utils::system::IWorker {
 public:
  static constexpr wchar_t kWorkerName[] = L"TXCoreInitializationWorker";
  static constexpr int32_t kStartOrder = 1;
  static constexpr int32_t kStopTimeoutMs = 1000;

  explicit TXCoreInitializationWorker(TXCore* core);
  ~TXCoreInitializationWorker() override;

  // Runs TXCore::Init once and returns; nothing when the run was cancelled before it began.
  void run() override;

  // Makes sure the body never begins. True when it had not begun (or was cancelled before);
  // false once it has begun.
  bool CancelRun();

 private:
  enum : LONG { kRunWaiting = 0, kRunBegun = 1, kRunCancelled = 2 };

  TXCore* core_;  // not owned
  volatile LONG run_state_ = kRunWaiting;
};

class TXCore : public utils::templ::INonCopyable {
 public:
  static constexpr int32_t kHandlerPriority = 10;
  static constexpr int32_t kHostBridgePriority = 1;
  // Handlers subscribed by Init (priority 10) and by InitImpl (priority 1).
  static constexpr size_t kHandlerCount = 44;
  static constexpr size_t kHostBridgeHandlerCount = 2;

  // Copies the description and the callbacks, takes over the configuration and the command-line
  // engine (either may be empty), builds the installation manager and runs InitImpl, which starts
  // the initialisation worker.
  TXCore(const ProgramConfig& program, const HostCallbacks& callbacks, std::shared_ptr<SDKConfig> config,
         std::shared_ptr<CLIEngine> cli);
  // Removes the subscriptions, then Clean; waits for an unfinished initialisation first.
  ~TXCore() override;

  // A copy of the configuration reference; empty when there is none.
  std::shared_ptr<SDKConfig> GetConfig() const;
  // "/config/info/program_name" of the configuration; "" without one.
  static std::wstring GetProgramName(const std::shared_ptr<SDKConfig>& config);

  // Lets go of the installation folder before it is deleted: the initialisation worker's thread
  // has ended, every registered worker is stopped and released (the scheduler's destruction
  // saves its file now, before the delete), and the logger writes nowhere. Afterwards nothing
  // the core owns writes into the folder, the teardown included. A worker killed on its stop
  // time-out never closed what it had open: then every handle of this process to the core's own
  // files in the folder (log folder, report folder, scheduler and configuration files) is closed
  // as well, so that they can go. True when every worker stopped without being killed.
  bool ReleaseInstallationFolder();

  // Ends the initialisation stage, waiting at most the time: a thread that has not begun it yet
  // never will, one inside it is asked to stop and awaited. True when it is over (or never ran):
  // only then may the core be deleted.
  bool EndInitialization(DWORD timeout_ms);

  InstallManager& GetInstallManager() { return install_manager_; }
  const ProgramConfig& GetProgramConfig() const { return program_; }
  HostCallbacks& GetHostCallbacks() { return callbacks_; }
  std::shared_ptr<EventSubscriptions> GetBus() const { return bus_; }
  std::shared_ptr<CLIEngine> GetCommandLine() const { return cli_; }
  std::shared_ptr<VersionManager> GetVersionManager() const { return version_manager_; }
  std::shared_ptr<Updater> GetUpdater() const { return updater_; }
  std::shared_ptr<Telemetry> GetTelemetry() const { return telemetry_; }
  std::shared_ptr<reporting::ReportEngine> GetReportEngine() const { return reports_; }
  Workers& GetWorkers() { return workers_; }
  // True while the initialisation worker's thread runs.
  bool IsInitializing() const;

  // The components that other programs of the product build and hand over; the core only stops
  // and releases them at clean-up (and lends the Orvane component out).
  void SetRtpClient(std::shared_ptr<RtpClient> client);
  void SetRtpService(std::shared_ptr<RtpService> service);
  void SetCoreScanner(std::shared_ptr<CoreScanner> scanner);
  void SetOrvaneComponent(std::shared_ptr<OrvaneComponent> component);

  // The start-up stage of the initialisation worker (under the core lock).
  void Init();

  // The callables handed out on the bus.
  static void GetConfigReference(std::shared_ptr<SDKConfig>* reference, void* core);
  static void GetVersionReference(std::shared_ptr<VersionManager>* reference, void* core);
  static void GetReportingReference(std::shared_ptr<reporting::ReportEngine>* reference, void* core);
  static void GetCliReference(std::shared_ptr<CLIEngine>* reference, void* core);
  static void GetOrvaneReference(std::shared_ptr<OrvaneComponent>* reference, void* core);
  static void GetWorkerReference(std::shared_ptr<utils::system::IWorker>* reference, void* core,
                                 const std::wstring& name);

 private:
  friend struct TXCoreHandlers;

  void InitImpl();
  void SetupLogger();
  void ApplyCommandLine();
  void ApplyAutoStart();
  void Clean();
  void UnsubscribeAll();
  void SubscribeHandlers();
  void SubscribeHostBridge();

  HostCallbacks callbacks_;
  std::shared_ptr<EventSubscriptions> bus_;
  ProgramConfig program_;
  InstallManager install_manager_;
  utils::debug::Debug* logger_;
  std::shared_ptr<SDKConfig> config_;
  std::shared_ptr<VersionManager> version_manager_;
  std::shared_ptr<CLIEngine> cli_;
  std::shared_ptr<Updater> updater_;
  std::shared_ptr<Telemetry> telemetry_;
  std::shared_ptr<reporting::ReportEngine> reports_;
  std::shared_ptr<RtpClient> rtp_client_;
  std::shared_ptr<RtpService> rtp_service_;
  std::shared_ptr<CoreScanner> scanner_;
  std::shared_ptr<OrvaneComponent> orvane_;
  Workers workers_;
  TXCoreInitializationWorker* init_worker_ = nullptr;
  utils::system::Synchronization lock_;
};

// Builds a core on the installation directory (see the factory's description above) and waits up
// to kCoreStartTimeoutMs for it to announce itself. Null when it did not (the core is then
// deleted, after its initialisation has finished) or could not be built. The caller deletes the
// core.
TXCore* CreateCore(const std::wstring& installation_directory, const utils::StringList& allowed_types,
                   bool read_only_config);

// The factory's slot-1 callback: sets the host event "TarvexDLL_CoreInitialized" of the record.
// False when the record has no such event or the event cannot be set.
bool OnCoreInitializedHost(HostCallbacks* callbacks);

// Test seams. start_timeout_ms replaces CreateCore's wait (0: the real one), init_end_timeout_ms
// its wait for an initialisation that outlived it (0: kCoreInitEndTimeoutMs); before_announce,
// when set, runs on the initialisation thread just before "core_initialized" is fired, and an
// answer of false suppresses the announcement. Null restores the real behaviour. The hooks must
// stay alive while they are set.
struct CoreTestHooks {
  DWORD start_timeout_ms = 0;
  DWORD init_end_timeout_ms = 0;
  bool (*before_announce)(TXCore* core) = nullptr;
};
void SetCoreHooksForTesting(const CoreTestHooks* hooks);

}  // namespace core
}  // namespace sdk
