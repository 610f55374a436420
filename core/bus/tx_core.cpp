#include "core/bus/tx_core.h"

#include <new>
#include <utility>

#include "core/cli/cli_engine.h"
#include "core/config/sdk_config.h"
#include "core/config/tx_config.h"
#include "core/exports/module.h"
#include "core/install/folder_handles.h"
#include "core/online/agent.h"
#include "core/online/telemetry.h"
#include "core/online/updater.h"
#include "core/online/version_manager.h"
#include "core/protection/core_scanner.h"
#include "core/protection/orvane_component.h"
#include "core/protection/protection_shutdown.h"
#include "core/protection/rtp_client.h"
#include "core/protection/rtp_service.h"
#include "core/reports/report_engine.h"
#include "core/scheduler/scheduler.h"
#include "foundation/logging/debug.h"
#include "foundation/path/path_functions.h"
#include "foundation/sync/event.h"

namespace sdk {
namespace core {

namespace {

using utils::debug::Debug;
using utils::filesystem::PathHelpers::JoinPath;

const CoreTestHooks* volatile g_core_hooks = nullptr;

// A cancelled initialisation thread needs no more than its start and exit.
constexpr DWORD kCancelledInitWaitMs = 1000;

const CoreTestHooks* CoreHooks() { return g_core_hooks; }

}  // namespace

void SetCoreHooksForTesting(const CoreTestHooks* hooks) { g_core_hooks = hooks; }

// ---------------------------------------------------------------------------------------------
// Initialisation worker

TXCoreInitializationWorker::TXCoreInitializationWorker(TXCore* core)
    : IWorker(kWorkerName, kStartOrder, kStopTimeoutMs), core_(core) {}

TXCoreInitializationWorker::~TXCoreInitializationWorker() { Shutdown(); }

void TXCoreInitializationWorker::run() {
  if (InterlockedCompareExchange(&run_state_, kRunBegun, kRunWaiting) != kRunWaiting) return;
  if (core_ != nullptr) core_->Init();
}

bool TXCoreInitializationWorker::CancelRun() {
  const LONG state = InterlockedCompareExchange(&run_state_, kRunCancelled, kRunWaiting);
  return state == kRunWaiting || state == kRunCancelled;
}

// ---------------------------------------------------------------------------------------------
// Core

TXCore::TXCore(const ProgramConfig& program, const HostCallbacks& callbacks, std::shared_ptr<SDKConfig> config,
               std::shared_ptr<CLIEngine> cli)
    : callbacks_(callbacks),
      program_(program),
      install_manager_(program.installation.directory.Get(), program.program_name.Get(),
                       program.installation.keep_installation_folder.Get()),
      logger_(&Debug::Instance()),
      config_(std::move(config)),
      cli_(std::move(cli)) {
  InitImpl();
}

TXCore::~TXCore() {
  UnsubscribeAll();
  // Init holds the core lock to its end: its thread is awaited (bounded) before Clean takes it.
  // CreateCore never deletes a core whose initialisation outlived that wait.
  if (!EndInitialization(kCoreInitEndTimeoutMs)) {
    logger_->Log(utils::debug::kLogWarning, L"[TXCore::~TXCore] Initialization still running, waiting for it...");
  }
  Clean();
  // Clean has deleted the worker; this covers a core whose clean-up was cut short.
  delete init_worker_;
  init_worker_ = nullptr;
}

void TXCore::SetupLogger() {
  const std::wstring folder = JoinPath(install_manager_.InstallationDirectory(), kCoreLogFolderName);
  logger_->Init(program_.program_name.Get(), program_.program_version.Get(), folder, utils::debug::kLogInfo, true);
  // Level 4 comes from the "DebugLog" registry value and stays.
  if (logger_->GetLevel() != utils::debug::kLogFull) logger_->SetLevel(utils::debug::kLogDebug);
}

void TXCore::InitImpl() {
  utils::system::ScopedLock hold(lock_);
  SetupLogger();

  bus_ = EventSubscriptions::Create();
  if (bus_) SubscribeHostBridge();

  logger_->Log(utils::debug::kLogDebug, L"[TXCore::InitImpl] Initializing %ls:%ls",
               program_.program_name.Get().c_str(), program_.program_version.Get().c_str());

  if (!cli_) {
    cli_ = std::make_shared<CLIEngine>(bus_);
  } else {
    cli_->SetBus(bus_);
  }

  if (!updater_) updater_ = std::make_shared<Updater>(&program_, config_, bus_);

  delete init_worker_;
  init_worker_ = new TXCoreInitializationWorker(this);
  init_worker_->Thread().Start(TXCoreInitializationWorker::kWorkerName, false);
}

void TXCore::Init() {
  utils::system::ScopedLock hold(lock_);
  const std::wstring& directory = install_manager_.InstallationDirectory();
  logger_->Log(utils::debug::kLogDebug, L"[TXCore::Init] Initializing %ls:%ls", program_.program_name.Get().c_str(),
               program_.program_version.Get().c_str());

  if (bus_) SubscribeHandlers();

  if (!config_) {
    config_ = std::make_shared<SDKConfig>(program_.program_name.Get(), program_.company.Get(), std::wstring(),
                                          std::wstring(), ConfigurationKey(), false, bus_);
    config_->LoadDefaults();
    config_->SetFilePath(JoinPath(directory, kCoreConfigFileName));
    config_->Init();
    config_->SetPortablePath(std::wstring());
    config_->Init();
  } else {
    config_->AttachEvents(bus_);
  }
  config_->Read(true);

  if (!version_manager_) {
    version_manager_ = std::make_shared<VersionManager>(program_.program_version.Get(), program_.internal_name.Get(),
                                                        bus_, program_.secondary_version.Get(),
                                                        program_.secondary_name.Get());
  }

  telemetry_ = std::make_shared<Telemetry>(&program_, config_, bus_);
  reports_ = std::make_shared<reporting::ReportEngine>(JoinPath(directory, kCoreReportFolderName), &program_, bus_,
                                                       program_.report_limit.Get(), program_.report_load_whole.Get());

  workers_.Register(scheduler::Scheduler::kWorkerName, std::make_shared<scheduler::Scheduler>(bus_, directory));
  // The web agent only when the store has it switched on.
  if (std::shared_ptr<agent::Agent> agent = agent::Agent::CreateFromConfig(*config_, bus_)) {
    workers_.Register(agent::Agent::kWorkerName, agent);
  }
  workers_.StartAll();

  ApplyCommandLine();
  ApplyAutoStart();

  const CoreTestHooks* hooks = CoreHooks();
  bool announce = true;
  if (hooks != nullptr && hooks->before_announce != nullptr) announce = hooks->before_announce(this);
  if (bus_ && announce) bus_->Fire(L"core_initialized");
}

void TXCore::ApplyCommandLine() {
  if (!cli_) return;
  if (cli_->IsEulaAcceptedOption() && config_) config_->SetEulaAccepted(true);
}

void TXCore::ApplyAutoStart() {
  if (program_.installation.no_startup_registration.Get() || !config_) return;
  InstallManager::RegisterAtStartup(config_->GetAutoStart(), program_.program_name.Get(), std::wstring(),
                                    program_.service_name.Get(), L"-minimize", true);
}

void TXCore::UnsubscribeAll() {
  if (bus_) bus_->UnsubscribeAll(this);
}

void TXCore::Clean() {
  utils::system::ScopedLock hold(lock_);
  logger_->Log(utils::debug::kLogDebug, L"[TXCore::Clean] Freeing resources...");

  // Holding the lock, Init has ended: what is left of its thread is its exit.
  EndInitialization(kCoreInitEndTimeoutMs);

  workers_.StopAll(true);
  StopProtectionComponents(rtp_client_, rtp_service_, scanner_);

  orvane_.reset();
  reports_.reset();
  telemetry_.reset();
  updater_.reset();
  cli_.reset();
  version_manager_.reset();
  config_.reset();

  // The "AsyncLogging" writer must be gone before the library can be unloaded.
  logger_->Shutdown();
}

bool TXCore::EndInitialization(DWORD timeout_ms) {
  TXCoreInitializationWorker* worker = init_worker_;
  if (worker == nullptr) return true;
  utils::system::WorkerThread& thread = worker->Thread();
  if (worker->CancelRun()) {
    // It never touches the core now. A thread that cannot even start (another thread holds the
    // loader lock) is killed; if it cannot be, its small object stays behind for it.
    thread.Stop(kCancelledInitWaitMs);
    if (thread.IsRunning()) thread.Terminate();
    if (!thread.IsRunning()) delete worker;
    init_worker_ = nullptr;
    return true;
  }
  // Its stop event ends the version checks early.
  thread.Stop(timeout_ms);
  if (thread.IsRunning()) return false;
  delete worker;
  init_worker_ = nullptr;
  return true;
}

bool TXCore::ReleaseInstallationFolder() {
  // Init holds the core lock to its end; its thread leaves right after.
  EndInitialization(kCoreInitEndTimeoutMs);
  utils::system::ScopedLock hold(lock_);
  const LONG killed_before = workers_.KilledCount();
  const bool stopped = workers_.StopAll(true);
  const bool killed = workers_.KilledCount() != killed_before;
  workers_.ReleaseAll();
  // The log and its lock file live in the folder.
  logger_->Shutdown();
  logger_->SetLockFile(std::wstring());
  logger_->SetLogFile(std::wstring());
  if (killed) {
    CloseHandlesToOwnFiles(install_manager_.InstallationDirectory(),
                           {kCoreLogFolderName, kCoreReportFolderName, scheduler::SchedulerCommon::kFileName,
                            kCoreConfigFileName});
  }
  return stopped && !killed;
}

bool TXCore::IsInitializing() const { return init_worker_ != nullptr && init_worker_->Thread().IsRunning(); }

std::shared_ptr<SDKConfig> TXCore::GetConfig() const { return config_; }

std::wstring TXCore::GetProgramName(const std::shared_ptr<SDKConfig>& config) {
  if (!config) return std::wstring();
  return config->GetString(L"/config/info/program_name");
}

void TXCore::SetRtpClient(std::shared_ptr<RtpClient> client) { rtp_client_ = std::move(client); }
void TXCore::SetRtpService(std::shared_ptr<RtpService> service) { rtp_service_ = std::move(service); }
void TXCore::SetCoreScanner(std::shared_ptr<CoreScanner> scanner) { scanner_ = std::move(scanner); }
void TXCore::SetOrvaneComponent(std::shared_ptr<OrvaneComponent> component) { orvane_ = std::move(component); }

// ---------------------------------------------------------------------------------------------
// Factory

bool OnCoreInitializedHost(HostCallbacks* callbacks) {
  if (callbacks == nullptr) return false;
  utils::system::Event* event = callbacks->FindEvent(HostCallbacks::kCoreInitializedEvent);
  if (event == nullptr) return false;
  return event->Set();
}

TXCore* CreateCore(const std::wstring& installation_directory, const utils::StringList& allowed_types,
                   bool read_only_config) {
  const CoreTestHooks* hooks = CoreHooks();
  const DWORD timeout =
      hooks != nullptr && hooks->start_timeout_ms != 0 ? hooks->start_timeout_ms : kCoreStartTimeoutMs;
  const DWORD end_timeout =
      hooks != nullptr && hooks->init_end_timeout_ms != 0 ? hooks->init_end_timeout_ms : kCoreInitEndTimeoutMs;

  ProgramConfig program;
  program.program_name.Set(kCoreProgramName);
  program.program_version.Set(kCoreProgramVersion);
  program.company.Set(kCoreCompanyName);
  program.internal_name.Set(kCoreInternalName);
  program.module.Set(LibraryModule());
  program.installation.directory.Set(installation_directory);
  program.updater_disabled.Set(false);
  program.installation.keep_installation_folder.Set(true);
  program.installation.no_startup_registration.Set(true);
  program.allowed_types.Set(allowed_types);

  // On the heap: a core abandoned below still holds its address.
  std::unique_ptr<utils::system::Event> initialized(new (std::nothrow) utils::system::Event());
  if (!initialized) return nullptr;
  HostCallbacks callbacks;
  callbacks.core_initialized = &OnCoreInitializedHost;
  callbacks.events[HostCallbacks::kCoreInitializedEvent] = initialized.get();

  TXCore* core = nullptr;
  {
    // This first bus serves only while the configuration and the command line are built; the
    // core moves both onto its own.
    std::shared_ptr<EventSubscriptions> bus = EventSubscriptions::Create();
    std::shared_ptr<SDKConfig> config = std::make_shared<TXConfig>(
        program.program_name.Get(), program.company.Get(), JoinPath(installation_directory, kCoreConfigFileName),
        std::wstring(), ConfigurationKey(), read_only_config, bus);
    std::shared_ptr<CLIEngine> cli(new TXCLIEngine(bus));
    core = new TXCore(program, callbacks, std::move(config), std::move(cli));
  }

  const bool announced = initialized->Handle() != nullptr && initialized->Wait(timeout) == WAIT_OBJECT_0;
  if (!announced) {
    if (core->EndInitialization(end_timeout)) {
      delete core;
    } else {
      // Its initialisation runs on and uses the core and the event: freeing either would pull
      // them from under it, and waiting on would have no bound. Both are left to it.
      Debug::Instance().Log(utils::debug::kLogWarning, L"[CreateCore] Initialization did not end, core abandoned");
      initialized.release();
    }
    return nullptr;
  }
  // The event dies with this frame: the core must not keep its address.
  core->GetHostCallbacks().events.erase(HostCallbacks::kCoreInitializedEvent);
  return core;
}

}  // namespace core
}  // namespace sdk
