// InitReplace, BeforeReplace and AfterReplace: freeing a file that running programs hold (the
// shell extension inside Explorer above all) for the installer, and restoring them afterwards.
#include <windows.h>
#include <shlobj.h>

#include <set>
#include <string>
#include <vector>

#include "core/exports/export_support.h"
#include "core/exports/replace_hooks.h"
#include "core/exports/tarvexdll.h"
#include "core/install/install_manager.h"
#include "foundation/buffer/guarded_memory.h"
#include "foundation/files/file_functions.h"
#include "foundation/logging/debug.h"
#include "foundation/path/path_functions.h"
#include "foundation/sync/synchronization.h"
#include "foundation/text/wide_text.h"
#include "system/environment/system_environment.h"
#include "system/process/process_info.h"
#include "system/process/process_kill.h"
#include "system/process/process_launch.h"
#include "system/process/sessions.h"
#include "system/process/user_launch.h"
#include "system/restart/restart_manager.h"
#include "system/security/privileges.h"

namespace sdk {
namespace core {

namespace {

using utils::system::RestartManager;

// The current replacement object. The installer runs one replacement at a time; a second caller
// on another thread waits for the lock instead of using an object that is being deleted.
RestartManager* g_replacement = nullptr;

utils::system::Synchronization& ReplacementLock() {
  static utils::system::Synchronization lock;
  return lock;
}

const ReplaceTestHooks* volatile g_replace_hooks = nullptr;

std::wstring ExplorerImageName() {
  const ReplaceTestHooks* hooks = g_replace_hooks;
  if (hooks != nullptr && hooks->explorer_image_name != nullptr) return hooks->explorer_image_name;
  return kExplorerImageName;
}

// The Windows folder, also the shell's current directory; asked of the system directly when the
// special folder cannot be read, so that neither is ever taken relative to the caller's folder.
std::wstring WindowsFolder() {
  std::wstring folder = utils::system::GetSpecialFolder(CSIDL_WINDOWS, nullptr, false);
  if (!folder.empty()) return folder;
  wchar_t buffer[MAX_PATH] = {};
  const UINT length = GetSystemWindowsDirectoryW(buffer, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

std::wstring ExplorerPath() {
  const ReplaceTestHooks* hooks = g_replace_hooks;
  if (hooks != nullptr && hooks->explorer_path != nullptr) return hooks->explorer_path;
  const std::wstring folder = WindowsFolder();
  return folder.empty() ? std::wstring() : utils::filesystem::PathHelpers::JoinPath(folder, kExplorerImageName);
}

RestartManager* NewRestartManager() {
  const ReplaceTestHooks* hooks = g_replace_hooks;
  if (hooks != nullptr && hooks->restart_manager_library != nullptr) {
    return new RestartManager(std::wstring(hooks->restart_manager_library));
  }
  return new RestartManager();
}

void DropReplacement() {
  delete g_replacement;
  g_replacement = nullptr;
}

// A session whose Explorer BeforeReplace listed, with a primary token duplicated from that
// Explorer while it still ran (null when none could be had).
struct ListedShell {
  int32_t session_id = -1;
  HANDLE token = nullptr;
};

bool IsToken(HANDLE token) { return token != nullptr && token != INVALID_HANDLE_VALUE; }

void CloseToken(HANDLE* token) {
  if (IsToken(*token)) CloseHandle(*token);
  *token = nullptr;
}

void DropShells(std::vector<ListedShell>* shells) {
  for (ListedShell& shell : *shells) CloseToken(&shell.token);
  shells->clear();
}

// Listed shells whose tokens are closed with the list, also on an exception.
struct ShellList : std::vector<ListedShell> {
  ~ShellList() { DropShells(this); }
};

// The sessions whose shell the last BeforeReplace closed; AfterReplace restarts Explorer in
// them as their own user. Tokens still kept when the library goes are closed then.
ShellList g_closed_shells;

int32_t SessionOf(DWORD process_id) {
  const ReplaceTestHooks* hooks = g_replace_hooks;
  if (hooks != nullptr && hooks->process_session != nullptr) return hooks->process_session(process_id);
  return utils::system::GetProcessSessionId(process_id);
}

HANDLE ExplorerTokenOf(DWORD process_id) {
  const ReplaceTestHooks* hooks = g_replace_hooks;
  if (hooks != nullptr && hooks->explorer_token != nullptr) return hooks->explorer_token(process_id);
  // The shell of another user (an administrator's password typed for a standard user) is not
  // open to the caller without it.
  utils::system::ScopedPrivilege debug(L"SeDebugPrivilege");
  return utils::system::DuplicateProcessPrimaryToken(process_id);
}

HANDLE SessionUserToken(int32_t session_id) {
  const ReplaceTestHooks* hooks = g_replace_hooks;
  if (hooks != nullptr && hooks->session_user_token != nullptr) return hooks->session_user_token(session_id);
  return utils::system::GetSessionUserToken(session_id);
}

bool CallerIsSystem() {
  const ReplaceTestHooks* hooks = g_replace_hooks;
  if (hooks != nullptr && hooks->caller_is_system != nullptr) return *hooks->caller_is_system;
  return utils::system::IsProcessLocalSystem();
}

// Adds the sessions of these Explorers, each with the token of the first of its Explorers whose
// token could be duplicated. Taken before anything is closed: afterwards there is no process
// left to take the user's token from.
void NoteShells(const utils::system::ProcessList& explorers, std::vector<ListedShell>* shells) {
  for (const utils::system::ProcessInfo& explorer : explorers) {
    const DWORD process_id = static_cast<DWORD>(explorer.process_id);
    const int32_t session = SessionOf(process_id);
    ListedShell* known = nullptr;
    for (ListedShell& shell : *shells) {
      if (shell.session_id == session) known = &shell;
    }
    if (known != nullptr && IsToken(known->token)) continue;
    HANDLE token = ExplorerTokenOf(process_id);
    if (!IsToken(token)) token = nullptr;
    if (known != nullptr) {
      known->token = token;
    } else {
      ListedShell shell;
      shell.session_id = session;
      shell.token = token;
      shells->push_back(shell);
    }
  }
}

std::set<int32_t> RunningShellSessions() {
  std::set<int32_t> sessions;
  for (const utils::system::ProcessInfo& explorer : utils::system::FindProcessesByName({ExplorerImageName()})) {
    sessions.insert(SessionOf(static_cast<DWORD>(explorer.process_id)));
  }
  return sessions;
}

// Keeps the listed sessions in which no Explorer runs any more: those are the ones whose shell
// was closed.
void KeepClosedShells(std::vector<ListedShell>* listed) {
  const std::set<int32_t> running = RunningShellSessions();
  for (ListedShell& shell : *listed) {
    if (running.count(shell.session_id) != 0) {
      CloseToken(&shell.token);
    } else {
      g_closed_shells.push_back(shell);
      shell.token = nullptr;
    }
  }
  listed->clear();
}

// Starts Explorer again in each session whose shell was closed and still has none, as that
// session's own user; never with the caller's token, which may be an administrator's or
// LocalSystem's.
void RestartClosedShells() {
  ShellList closed;
  closed.swap(g_closed_shells);
  if (closed.empty()) return;
  const std::set<int32_t> running = RunningShellSessions();
  const bool caller_is_system = CallerIsSystem();
  for (ListedShell& shell : closed) {
    if (running.count(shell.session_id) != 0) {
      CloseToken(&shell.token);
      continue;
    }
    ShellToken chosen = ChooseShellToken(shell.token, shell.session_id, caller_is_system);
    shell.token = nullptr;
    if (chosen.source == ShellTokenSource::kNone) {
      utils::debug::Debug::Instance().Log(utils::debug::kLogWarning,
                                          L"[AfterReplace] Explorer not started in session %ld: no token of its user",
                                          static_cast<long>(shell.session_id));
      continue;
    }
    DWORD error = 0;
    utils::system::ProcessLaunchResult launched = utils::system::LaunchProcessAsUser(
        chosen.token, ExplorerPath(), std::wstring(), WindowsFolder(), &error);
    if (launched.started) {
      if (launched.thread) CloseHandle(launched.thread);
      if (launched.process) CloseHandle(launched.process);
    } else {
      utils::debug::Debug::Instance().Log(utils::debug::kLogWarning,
                                          L"[AfterReplace] Unable to start Explorer in session %ld [%lu]",
                                          static_cast<long>(shell.session_id), static_cast<unsigned long>(error));
    }
    CloseToken(&chosen.token);
  }
  DropShells(&closed);
}

// RmRestart starts what RmShutdown closed in the caller's context, which may be an
// administrator's or LocalSystem's: Explorer is filtered out of it by every image it runs from,
// so that AfterReplace starts it as the session's own user. False when the filter could not be
// set for every image, including one that could not be read.
bool KeepExplorerFromRestartManager(RestartManager* manager, utils::system::ProcessList* explorers) {
  if (!manager->HasAddFilter()) return false;
  utils::StringList images;
  const std::wstring started = ExplorerPath();
  if (!started.empty()) images.push_back(started);
  for (utils::system::ProcessInfo& explorer : *explorers) {
    const std::wstring image = explorer.GetPath();
    if (image.empty()) return false;
    if (!utils::FindInListNoCase(images, image)) images.push_back(image);
  }
  if (images.empty()) return false;
  for (const std::wstring& image : images) {
    if (!manager->AddFilter(image, RmNoRestart)) return false;
  }
  return true;
}

// Whether the Restart Manager's shutdown would close a shell: it lists Explorer, or one of the
// listed Explorer processes, among the holders, or its list cannot be read.
bool ReplacementHoldsExplorer(RestartManager* manager, const utils::system::ProcessList& explorers) {
  std::vector<utils::system::RmAffectedApp> apps;
  bool reboot_needed = false;
  if (!manager->GetAffectedApps(&apps, &reboot_needed)) return true;
  for (const utils::system::RmAffectedApp& app : apps) {
    if (app.app_type == RmExplorer) return true;
    for (const utils::system::ProcessInfo& explorer : explorers) {
      if (static_cast<DWORD>(explorer.process_id) == app.process_id) return true;
    }
  }
  return false;
}

// "PID: %d, %ls" per holder, joined by "|", in the caller's code page.
std::string HolderList(const std::vector<utils::system::RmAffectedApp>& apps) {
  std::string text;
  for (size_t i = 0; i < apps.size(); ++i) {
    if (i > 0) text += '|';
    text += utils::WideToAcp(utils::FormatString(L"PID: %d, %ls", static_cast<int>(apps[i].process_id),
                                                 apps[i].app_name.c_str()));
  }
  return text;
}

bool InitReplaceBody(const char* file_path, char* buffer, DWORD buffer_length) {
  utils::system::ScopedLock turn(ReplacementLock());
  const std::wstring path = ExportArgument(file_path);
  if (buffer != nullptr) utils::GuardedZero(buffer, buffer_length);

  // An object left by an earlier InitReplace ends its session here instead of leaking it.
  DropReplacement();
  g_replacement = NewRestartManager();

  if (!g_replacement->IsLibraryLoaded() || !g_replacement->HasStartSession()) return true;
  if (!g_replacement->RegisterFile(path)) return true;

  std::vector<utils::system::RmAffectedApp> apps;
  bool reboot_needed = false;
  if (!g_replacement->GetAffectedApps(&apps, &reboot_needed) || apps.empty()) return true;

  const std::string text = HolderList(apps);
  // The text goes in only with room for the zero byte behind it.
  if (buffer != nullptr && !text.empty() && text.size() < buffer_length) {
    if (utils::GuardedZero(buffer, buffer_length)) utils::GuardedCopy(buffer, text.data(), text.size());
  }
  return true;
}

bool BeforeReplaceBody(const char* shell_extension_path, const char* shell_extension_name) {
  utils::system::ScopedLock turn(ReplacementLock());
  const std::wstring path = ExportArgument(shell_extension_path);
  const std::wstring name = ExportArgument(shell_extension_name);

  // The shells of an earlier replacement are forgotten; this one's are listed, with their
  // users' tokens, before anything is closed.
  DropShells(&g_closed_shells);
  ShellList listed;
  utils::system::ProcessList shells = utils::system::FindProcessesByName({ExplorerImageName()});
  NoteShells(shells, &listed);

  if (!path.empty() && !name.empty() && utils::filesystem::FileExists(path)) {
    InstallManager::RegisterShellExtension(path, kShellExtensionCompany, name, false);
  }

  if (g_replacement != nullptr) {
    // Without the filter the Restart Manager is not used where it would close a shell: the
    // fallback below closes it instead, and AfterReplace alone starts it again.
    const bool shell_spared = KeepExplorerFromRestartManager(g_replacement, &shells) ||
                              !ReplacementHoldsExplorer(g_replacement, shells);
    if (shell_spared && g_replacement->Shutdown(nullptr)) {
      KeepClosedShells(&listed);
      return true;
    }
    DropReplacement();
  }
  g_replacement = nullptr;

  // Fallback: ask Explorer to exit, then end each of its processes through a handle held from
  // before the wait, so that a reused identifier cannot get an unrelated process killed.
  const utils::system::ProcessList explorers = utils::system::FindProcessesByName({ExplorerImageName()});
  NoteShells(explorers, &listed);
  utils::system::ExitExplorer();
  for (const utils::system::ProcessInfo& explorer : explorers) {
    int32_t kill_result = 0;
    DWORD error = 0;
    utils::system::CloseOrKillProcess(static_cast<DWORD>(explorer.process_id), kExplorerExitTimeoutMs, false,
                                      &kill_result, &error);
  }
  KeepClosedShells(&listed);
  return true;
}

bool AfterReplaceBody() {
  utils::system::ScopedLock turn(ReplacementLock());
  if (g_replacement != nullptr) g_replacement->Restart(nullptr);
  RestartClosedShells();
  DropReplacement();
  return true;
}

}  // namespace

ShellToken ChooseShellToken(HANDLE explorer_token, int32_t session_id, bool caller_is_system) {
  ShellToken chosen;
  if (IsToken(explorer_token)) {
    chosen.source = ShellTokenSource::kExplorer;
    chosen.token = explorer_token;
    return chosen;
  }
  if (!caller_is_system) return chosen;
  HANDLE token = SessionUserToken(session_id);
  if (!IsToken(token)) return chosen;
  chosen.source = ShellTokenSource::kSessionUser;
  chosen.token = token;
  return chosen;
}

bool HasReplacementObject() {
  utils::system::ScopedLock turn(ReplacementLock());
  return g_replacement != nullptr;
}

void SetReplaceHooksForTesting(const ReplaceTestHooks* hooks) { g_replace_hooks = hooks; }

}  // namespace core
}  // namespace sdk

extern "C" {

BOOL WINAPI InitReplace(const char* file_path, char* buffer, DWORD buffer_length) {
  return sdk::core::ExportBarrier(TRUE, [&] { return sdk::core::InitReplaceBody(file_path, buffer, buffer_length); });
}

BOOL WINAPI BeforeReplace(const char* shell_extension_path, const char* shell_extension_name) {
  return sdk::core::ExportBarrier(
      TRUE, [&] { return sdk::core::BeforeReplaceBody(shell_extension_path, shell_extension_name); });
}

BOOL WINAPI AfterReplace() {
  return sdk::core::ExportBarrier(TRUE, [] { return sdk::core::AfterReplaceBody(); });
}

}  // extern "C"
