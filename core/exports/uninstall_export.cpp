// Uninstall: the one export that builds the core. It brings the core up on the installation
// directory, removes every start-up entry of the program and the protection service's automatic
// start, deletes the installation directory tree and tears the core down.
#include <windows.h>

#include <memory>
#include <string>

#include "core/bus/tx_core.h"
#include "core/exports/export_support.h"
#include "core/exports/protection_exports.h"
#include "core/exports/tarvexdll.h"
#include "core/install/install_manager.h"
#include "foundation/files/tree_delete.h"
#include "foundation/logging/debug.h"
#include "foundation/sync/synchronization.h"
#include "foundation/text/wide_text.h"
#include "vocabulary/service_identity.h"

namespace sdk {
namespace core {

namespace {

// The logger is process-wide: two calls at once would write each other's log into their trees.
// A second caller waits until the first has run whole.
utils::system::Synchronization& UninstallTurn() {
  static utils::system::Synchronization lock;
  return lock;
}

// Stops the logger's writer thread when the call leaves, whichever way it leaves.
struct LoggerShutdown {
  ~LoggerShutdown() { utils::debug::Debug::Instance().Shutdown(); }
};

bool UninstallBody(const char* installation_directory, const char* allowed_types) {
  const std::wstring directory = ExportArgument(installation_directory);
  const utils::StringList types = utils::SplitStringByChar(ExportArgument(allowed_types), kAllowedTypesSeparator);

  // A directory that the tree delete refuses (empty, relative, a root or a system folder) would
  // have the core write its log, reports and scheduler file there and then delete nothing.
  if (utils::filesystem::IsRefusedTreePath(directory)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }

  LoggerShutdown logger_shutdown;
  std::unique_ptr<TXCore> core(CreateCore(directory, types, true));
  if (!core) return false;

  const std::wstring program_name = TXCore::GetProgramName(core->GetConfig());
  // The name comes from the configuration file: one that reaches into another folder of the
  // Task Scheduler (or another program's Run value) stops the uninstall before anything goes.
  if (InstallManager::IsRefusedProgramName(program_name)) {
    core.reset();
    utils::debug::Debug::Instance().Shutdown();
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  InstallManager::RegisterAtStartup(false, program_name, std::wstring(), sdk::vocabulary::RtpServiceName,
                                    std::wstring(), true);
  // Every thread of the core must have ended before the delete starts: a scheduler pass or a log
  // line written meanwhile would leave a file, and so the folder, for the next restart.
  core->ReleaseInstallationFolder();
  core->GetInstallManager().UnInstall();
  core.reset();
  return true;
}

}  // namespace

}  // namespace core
}  // namespace sdk

extern "C" {

BOOL WINAPI Uninstall(const char* installation_directory, const char* allowed_types) {
  return sdk::core::ExportBarrier(FALSE, [&] {
    // Inside a DllMain the core's threads could never start nor end, and every wait for them
    // would hold the turn of every later call too: refuse before anything begins.
    if (sdk::core::CallerHoldsLoaderLock()) {
      SetLastError(ERROR_POSSIBLE_DEADLOCK);
      return false;
    }
    utils::system::ScopedLock turn(sdk::core::UninstallTurn());
    return sdk::core::UninstallBody(installation_directory, allowed_types);
  });
}

}  // extern "C"
