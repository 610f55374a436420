// Uninstall: the one export that builds the core. It brings the core up on the installation
// directory, removes every start-up entry of the program and the protection service's automatic
// start, deletes the installation directory tree and tears the core down.
#include <windows.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/bus/tx_core.h"
#include "core/exports/export_support.h"
#include "core/exports/protection_exports.h"
#include "core/exports/tarvexdll.h"
#include "core/install/install_manager.h"
#include "foundation/files/delete_refusal.h"
#include "foundation/files/tree_delete.h"
#include "foundation/logging/debug.h"
#include "foundation/logging/loader_lock.h"
#include "foundation/path/path_functions.h"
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

// The folders of the path that do not exist yet, the path itself first and then its parents up
// to the first one that exists. The core's start creates them (its log folder lies inside).
std::vector<std::wstring> MissingFolders(std::wstring path) {
  std::vector<std::wstring> missing;
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  for (;;) {
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) break;
    missing.push_back(path);
    const size_t separator = path.find_last_of(L"\\/");
    // A drive or share root is never made by a folder creation.
    if (separator == std::wstring::npos || separator < 3) break;
    path.resize(separator);
  }
  return missing;
}

// The folders that were missing before the call, deepest first; only empty ones go, so
// whatever someone else put there meanwhile stays.
void RemoveCreatedFolders(const std::vector<std::wstring>& missing) {
  for (const std::wstring& folder : missing) RemoveDirectoryW(folder.c_str());
}

// A core that did not come up has still made the installation folder and written its log there.
// A folder that was missing before the call holds nothing but what this call made, so its tree
// goes, then the parents that were missing too; a folder that was there is left as it was.
void RemoveWhatAFailedStartMade(const std::wstring& directory, const std::vector<std::wstring>& missing) {
  if (missing.empty()) return;
  const DWORD error = GetLastError();
  // The log and its lock file live in that folder: a line written while it is emptied would
  // make the log again and keep the folder.
  utils::debug::Debug& logger = utils::debug::Debug::Instance();
  logger.Shutdown();
  logger.SetLockFile(std::wstring());
  logger.SetLogFile(std::wstring());
  utils::filesystem::DeleteTree(directory);
  RemoveCreatedFolders(missing);
  SetLastError(error);
}

void WriteLeftInPlace(const std::wstring& path, DWORD error) {
  const std::wstring line = utils::FormatString(L"[Uninstall] Left in place: %ls, error %lu\n", path.c_str(),
                                                static_cast<unsigned long>(error));
  OutputDebugStringW(line.c_str());
}

// Every name of the tree that is still there after the delete, below the folder first, each
// with the error of its last failed removal (0 for one the delete never saw). The log folder is
// gone by now, so the debugger output is where they go.
void ReportLeftInPlace(const std::wstring& directory, const utils::filesystem::DeleteResultList& results,
                       DWORD tree_error) {
  if (GetFileAttributesW(directory.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  std::vector<std::pair<std::wstring, DWORD>> failures;
  for (const utils::filesystem::DeleteResult& result : results) {
    if (result.state != utils::filesystem::kDeleteDone) failures.emplace_back(utils::filesystem::PathHelpers::GetLongPath(result.path), result.error);
  }
  const auto error_of = [&](const std::wstring& path) -> DWORD {
    const std::wstring long_path = utils::filesystem::PathHelpers::GetLongPath(path);
    for (const auto& failure : failures) {
      if (utils::filesystem::PathHelpers::SamePathText(failure.first, long_path)) return failure.second;
    }
    return 0;
  };
  std::vector<std::wstring> folders{directory};
  while (!folders.empty()) {
    const std::wstring folder = folders.back();
    folders.pop_back();
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      const std::wstring name = data.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      WriteLeftInPlace(path, error_of(path));
      // A link is left as a link: what it leads to is no part of the tree.
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
          (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        folders.push_back(path);
      }
    } while (FindNextFileW(search, &data));
    FindClose(search);
  }
  WriteLeftInPlace(directory, tree_error != 0 ? tree_error : error_of(directory));
}

// Stops the logger's writer thread when the call leaves, whichever way it leaves.
struct LoggerShutdown {
  ~LoggerShutdown() { utils::debug::Debug::Instance().Shutdown(); }
};

bool UninstallBody(const char* installation_directory, const char* allowed_types) {
  const utils::StringList types = utils::SplitStringByChar(ExportArgument(allowed_types), kAllowedTypesSeparator);

  // The caller's text as the system resolves it, judged by its text and by the folder it leads
  // to before anything is written anywhere: a refused folder would get the core's log, reports
  // and scheduler file and then not be deleted. From here on the core, the start-up entries and
  // the delete all work on this one path, never on the text as given.
  std::wstring directory;
  if (!utils::filesystem::NormalizeDeletePath(ExportArgument(installation_directory), &directory) ||
      utils::filesystem::IsRefusedDeleteTarget(directory)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }

  // Taken before the core writes anything: it creates what is missing of the path.
  const std::vector<std::wstring> missing = MissingFolders(directory);

  LoggerShutdown logger_shutdown;
  std::unique_ptr<TXCore> core(CreateCore(directory, types, true));
  if (!core) {
    RemoveWhatAFailedStartMade(directory, missing);
    return false;
  }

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
  utils::filesystem::DeleteResultList results;
  DWORD tree_error = 0;
  core->GetInstallManager().UnInstall(&results, &tree_error);
  core.reset();
  RemoveCreatedFolders(missing);
  ReportLeftInPlace(directory, results, tree_error);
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
    if (utils::debug::CallerHoldsLoaderLock()) {
      SetLastError(ERROR_POSSIBLE_DEADLOCK);
      return false;
    }
    utils::system::ScopedLock turn(sdk::core::UninstallTurn());
    return sdk::core::UninstallBody(installation_directory, allowed_types);
  });
}

}  // extern "C"
