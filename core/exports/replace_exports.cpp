// InitReplace, BeforeReplace and AfterReplace: freeing a file that running programs hold (the
// shell extension inside Explorer above all) for the installer, and restoring them afterwards.
#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "core/exports/export_support.h"
#include "core/exports/replace_hooks.h"
#include "core/exports/tarvexdll.h"
#include "core/install/install_manager.h"
#include "foundation/buffer/guarded_memory.h"
#include "foundation/files/file_functions.h"
#include "foundation/path/path_functions.h"
#include "foundation/sync/synchronization.h"
#include "foundation/text/wide_text.h"
#include "system/environment/system_environment.h"
#include "system/process/process_info.h"
#include "system/process/process_kill.h"
#include "system/process/process_launch.h"
#include "system/restart/restart_manager.h"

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

std::wstring ExplorerPath() {
  const ReplaceTestHooks* hooks = g_replace_hooks;
  if (hooks != nullptr && hooks->explorer_path != nullptr) return hooks->explorer_path;
  return utils::filesystem::PathHelpers::JoinPath(utils::system::GetSpecialFolder(CSIDL_WINDOWS, nullptr, false),
                                                  kExplorerImageName);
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

  if (!path.empty() && !name.empty() && utils::filesystem::FileExists(path)) {
    InstallManager::RegisterShellExtension(path, kShellExtensionCompany, name, false);
  }

  if (g_replacement != nullptr) {
    if (g_replacement->Shutdown(nullptr)) return true;
    DropReplacement();
  }
  g_replacement = nullptr;

  // Fallback: ask Explorer to exit, then end each of its processes through a handle held from
  // before the wait, so that a reused identifier cannot get an unrelated process killed.
  const utils::system::ProcessList explorers = utils::system::FindProcessesByName({ExplorerImageName()});
  utils::system::ExitExplorer();
  for (const utils::system::ProcessInfo& explorer : explorers) {
    int32_t kill_result = 0;
    DWORD error = 0;
    utils::system::CloseOrKillProcess(static_cast<DWORD>(explorer.process_id), kExplorerExitTimeoutMs, false,
                                      &kill_result, &error);
  }
  return true;
}

bool AfterReplaceBody() {
  utils::system::ScopedLock turn(ReplacementLock());
  if (g_replacement != nullptr) g_replacement->Restart(nullptr);

  if (utils::system::FindProcessesByName({ExplorerImageName()}).empty()) {
    utils::system::StartProcess(ExplorerPath(), std::wstring(), false, false, false);
  }

  DropReplacement();
  return true;
}

}  // namespace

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
