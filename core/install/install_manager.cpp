#include "core/install/install_manager.h"

#include "foundation/buffer/byte_buffer.h"
#include "foundation/files/file_functions.h"
#include "foundation/files/tree_delete.h"
#include "foundation/logging/debug.h"
#include "foundation/path/path_functions.h"
#include "system/com/com_support.h"
#include "system/environment/system_environment.h"
#include "system/os/os_version.h"
#include "system/process/process_info.h"
#include "system/process/process_launch.h"
#include "system/registry/registry_key.h"
#include "system/security/privileges.h"
#include "system/services/service_record.h"
#include "system/tasks/scheduled_task.h"

namespace sdk {
namespace core {

const wchar_t kRunKeyPath[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

namespace {

using utils::containers::ByteBuffer;
using utils::debug::Debug;
using utils::system::RegistryKey;
using utils::system::ScheduledTaskInfo;
using utils::system::ServiceRecord;

constexpr wchar_t kInstallPathValue[] = L"InstallPath";
constexpr wchar_t kRegsvr32[] = L"regsvr32.exe";
constexpr int32_t kTaskSchedulerVersion = 2;

const InstallManagerTestHooks* g_hooks = nullptr;

RegistryKey OpenRunKey() {
  if (g_hooks && g_hooks->run_root && g_hooks->run_key) {
    return RegistryKey(g_hooks->run_root, std::wstring(g_hooks->run_key), KEY_WOW64_64KEY);
  }
  return RegistryKey(HKEY_CURRENT_USER, std::wstring(kRunKeyPath), KEY_WOW64_64KEY);
}

bool BitnessDiffers() {
  if (g_hooks && g_hooks->bitness_differs) return g_hooks->bitness_differs();
  const utils::system::SystemEnvironment& environment = utils::system::GetSystemEnvironment();
  return environment.Is64BitProcess() != environment.Is64BitSystem();
}

// The path without one pair of enclosing double quotes. False when nothing is left or a quote
// remains inside: no file name holds one, and on a command line it would end the path early and
// turn the rest into arguments.
bool BarePath(const std::wstring& path, std::wstring* bare) {
  std::wstring inner = path;
  if (inner.size() >= 2 && inner.front() == L'"' && inner.back() == L'"') inner = inner.substr(1, inner.size() - 2);
  if (inner.empty() || inner.find(L'"') != std::wstring::npos) return false;
  *bare = inner;
  return true;
}

// A task query or deletion addresses the task by name in the root folder of Task Scheduler 2.0.
ScheduledTaskInfo TaskNamed(const std::wstring& name) {
  ScheduledTaskInfo task;
  task.task_name = name;
  task.version = kTaskSchedulerVersion;
  return task;
}

ScheduledTaskInfo LogonTask(const std::wstring& name, const std::wstring& path, const std::wstring& parameters) {
  ScheduledTaskInfo task = TaskNamed(name);
  task.application_path = path;
  task.parameters = parameters;
  task.highest_privileges = true;
  task.interactive_logon = true;
  return task;
}

bool TaskExists(const ScheduledTaskInfo& task) { return !task.task_name.empty(); }

// A service that cannot be read (no type) does not count as automatic: registering it then tries
// to set the start type and reports that failure instead of claiming success.
bool ServiceIsAutomatic(const ServiceRecord& record) {
  return record.service_type != 0 && record.start_type != SERVICE_DEMAND_START &&
         record.start_type != SERVICE_DISABLED;
}

// The Run value's text: the program quoted when it holds a blank, then its parameters.
std::wstring RunCommandLine(const std::wstring& path, const std::wstring& parameters) {
  std::wstring line = utils::filesystem::PathHelpers::QuotePath(path);
  if (!parameters.empty()) line += L" " + parameters;
  return line;
}

bool Register(RegistryKey& run, const std::wstring& name, const std::wstring& path, const std::wstring& service,
              ServiceRecord& record, bool service_automatic, bool may_use_task, const std::wstring& parameters) {
  if (!service.empty()) {
    run.DeleteValue(name);
    utils::system::DeleteScheduledTask(TaskNamed(name));
    if (service_automatic) return true;
    Debug::Instance().Log(utils::debug::kLogInfo, L"[InstallManager::RegisterAtStartup] Setting up service as AUTO, svc=%ls",
                          service.c_str());
    return record.SetStartType(SERVICE_AUTO_START);
  }

  std::wstring bare;
  if (!BarePath(path, &bare)) {
    Debug::Instance().Log(utils::debug::kLogCritical, L"[InstallManager::RegisterAtStartup] Refused program path (%ls)",
                          path.c_str());
    return false;
  }

  if (may_use_task && utils::system::GetSystemEnvironment().Version().identifier >= utils::system::kWindowsVista) {
    if (run.FindValue(name)) run.DeleteValue(name);
    ScheduledTaskInfo existing = utils::system::QueryScheduledTask(kTaskSchedulerVersion, std::wstring(), name);
    if (TaskExists(existing)) {
      if (existing.application_path == path && existing.parameters == parameters && existing.highest_privileges &&
          existing.interactive_logon) {
        return true;
      }
      if (!utils::system::DeleteScheduledTask(TaskNamed(name))) return true;
    }
    Debug::Instance().Log(utils::debug::kLogInfo, L"[InstallManager::RegisterAtStartup] Setting up scheduled task, name=%ls",
                          name.c_str());
    return utils::system::CreateScheduledTask(LogonTask(name, path, parameters));
  }

  // A task this caller cannot remove keeps starting the program: the Run value is not added.
  ScheduledTaskInfo existing = utils::system::QueryScheduledTask(kTaskSchedulerVersion, std::wstring(), name);
  if (TaskExists(existing) && !utils::system::DeleteScheduledTask(TaskNamed(name))) return true;

  const ByteBuffer data(RunCommandLine(path, parameters), false);
  const utils::system::RegistryValue* value = run.FindValue(name);
  if (!value) {
    Debug::Instance().Log(utils::debug::kLogInfo, L"[InstallManager::RegisterAtStartup] Creating RUN key, name=%ls",
                          name.c_str());
    return run.SetValue(name, data, REG_SZ);
  }
  if (value->data != data) {
    Debug::Instance().Log(utils::debug::kLogInfo, L"[InstallManager::RegisterAtStartup] Updating RUN key, name=%ls",
                          name.c_str());
    return run.ModifyValue(name, data, REG_SZ);
  }
  return true;
}

bool Remove(RegistryKey& run, const std::wstring& name, ServiceRecord& record, bool service_automatic) {
  Debug::Instance().Log(utils::debug::kLogInfo, L"[InstallManager::RegisterAtStartup] Removing all startup entries, name=%ls",
                        name.c_str());
  if (service_automatic) record.SetStartType(SERVICE_DEMAND_START);
  if (TaskExists(utils::system::QueryScheduledTask(kTaskSchedulerVersion, std::wstring(), name))) {
    utils::system::DeleteScheduledTask(TaskNamed(name));
  }
  if (run.FindValue(name)) run.DeleteValue(name);
  return true;
}

int RunRegsvr32(const std::wstring& switches, const std::wstring& extension, const wchar_t* failure_line) {
  const std::wstring program =
      utils::filesystem::PathHelpers::JoinPath(utils::system::GetSystemEnvironment().SystemDirectory(), kRegsvr32);
  DWORD error = 0;
  utils::system::ProcessLaunchResult launched =
      utils::system::RunElevated(program, switches + L"\"" + extension + L"\"", false, true, &error);
  utils::system::CloseHandleIfValid(launched.process);
  utils::system::CloseHandleIfValid(launched.thread);
  if (!launched.started) {
    if (error == 0) error = GetLastError();
    Debug::Instance().Log(utils::debug::kLogCritical, failure_line, extension.c_str(), static_cast<int>(error));
    return static_cast<int>(error);
  }
  return 0;
}

int ShellExtensionEntries(HKEY root, const std::wstring& extension, const std::wstring& company,
                          const std::wstring& name, bool register_extension) {
  RegistryKey key(root, L"Software\\" + company + L"\\" + name, KEY_WOW64_64KEY);
  if (!register_extension) {
    if (key.LastError() == 0) key.DeleteValue(kInstallPathValue);
    return RunRegsvr32(L"/u /s ", extension,
                       L"[InstallManager::RegisterShellExtension] Unable to run regsvr32.exe /u (%ls), %d");
  }
  if (key.LastError() == ERROR_FILE_NOT_FOUND) key.Create();
  if (key.LastError() != 0) {
    Debug::Instance().Log(utils::debug::kLogCritical,
                          L"[InstallManager::RegisterShellExtension] Error while creating registry key, %d",
                          static_cast<int>(key.LastError()));
    return static_cast<int>(key.LastError());
  }
  key.SetValue(kInstallPathValue, ByteBuffer(utils::system::ProcessInfo::Current().GetPath(), false), REG_SZ);
  if (key.LastError() != 0) {
    Debug::Instance().Log(utils::debug::kLogCritical,
                          L"[InstallManager::RegisterShellExtension] Error while creating InstallPath value, %d",
                          static_cast<int>(key.LastError()));
    return static_cast<int>(key.LastError());
  }
  return RunRegsvr32(L"/s ", extension,
                     L"[InstallManager::RegisterShellExtension] Unable to run regsvr32.exe /s (%ls), %d");
}

}  // namespace

InstallManager::InstallManager(const std::wstring& installation_directory, const std::wstring& program_name,
                               bool keep_folder)
    : installation_directory_(installation_directory), program_name_(program_name), keep_folder_(keep_folder) {
  Install();
}

InstallManager::~InstallManager() {}

void InstallManager::Install() {
  const std::wstring& directory = installation_directory_;
  Debug::Instance().Log(utils::debug::kLogInfo, L"[InstallManager::Install] Installing (%ls)...", directory.c_str());
  if (keep_folder_) return;
  // Creating, deleting or resetting the access list of a drive root or a system folder would
  // harm the machine, whatever the caller asked.
  if (utils::filesystem::IsRefusedTreePath(directory)) {
    Debug::Instance().Log(utils::debug::kLogWarning, L"[InstallManager::Install] Refused installation path (%ls)",
                          directory.c_str());
    return;
  }
  if (utils::filesystem::FileExists(directory)) {
    utils::filesystem::DeletePath(directory);
  } else if (!utils::filesystem::DirectoryExists(directory)) {
    utils::filesystem::CreateDirectoryTree(directory);
  }
  utils::filesystem::ResetFileDacl(directory);
}

void InstallManager::UnInstall(utils::filesystem::DeleteResultList* results, DWORD* error) {
  Debug::Instance().Log(utils::debug::kLogInfo, L"[InstallManager::UnInstall] Uninstall (%ls)...",
                        installation_directory_.c_str());
  DWORD failure = 0;
  if (!utils::filesystem::DeleteTree(installation_directory_, results, nullptr, nullptr, &failure) &&
      failure == ERROR_INVALID_PARAMETER) {
    Debug::Instance().Log(utils::debug::kLogWarning, L"[InstallManager::UnInstall] Refused installation path (%ls)",
                          installation_directory_.c_str());
  }
  if (error != nullptr) *error = failure;
}

bool InstallManager::IsRefusedProgramName(const std::wstring& name) {
  return name.find_first_of(L"\\/") != std::wstring::npos;
}

bool InstallManager::RegisterAtStartup(bool startup, const std::wstring& name, const std::wstring& path,
                                       const std::wstring& service, const std::wstring& parameters,
                                       bool administrator) {
  try {
    // An empty name would address the Run key's default value, which is not the program's.
    if (name.empty()) {
      Debug::Instance().Log(utils::debug::kLogCritical, L"[InstallManager::RegisterAtStartup] Refused empty name");
      return false;
    }
    if (IsRefusedProgramName(name)) {
      Debug::Instance().Log(utils::debug::kLogCritical, L"[InstallManager::RegisterAtStartup] Refused name (%ls)",
                            name.c_str());
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
    const std::wstring resolved = path.empty() ? utils::system::ProcessInfo::Current().GetPath() : path;
    RegistryKey run = OpenRunKey();
    ServiceRecord record = service.empty() ? ServiceRecord() : ServiceRecord(service);
    const bool service_automatic = !service.empty() && ServiceIsAutomatic(record);
    const bool may_use_task = utils::system::IsUserAdmin() && administrator;
    Debug::Instance().Log(utils::debug::kLogInfo,
                          L"[InstallManager::RegisterAtStartup] Registration, startup=%d, name=%ls, path=%ls, svc=%ls, "
                          L"admin=%d",
                          startup ? 1 : 0, name.c_str(), resolved.c_str(), service.c_str(), administrator ? 1 : 0);

    utils::com::ComInitializer com(false);
    const bool result = startup ? Register(run, name, resolved, service, record, service_automatic, may_use_task,
                                           parameters)
                                : Remove(run, name, record, service_automatic);
    com.Uninitialize();
    return result;
  } catch (...) {
    return false;
  }
}

int InstallManager::RegisterShellExtension(const std::wstring& path, const std::wstring& company,
                                           const std::wstring& name, bool register_extension) {
  try {
    if (BitnessDiffers()) return ERROR_INVALID_PARAMETER;
    Debug::Instance().Log(utils::debug::kLogInfo,
                          L"[InstallManager::RegisterShellExtension] Registering shell extension, path=%ls, "
                          L"company=%ls, name=%ls, register=%d",
                          path.c_str(), company.c_str(), name.c_str(), register_extension ? 1 : 0);
    // The path goes onto an elevated command line: nothing in it may end the quoted argument.
    std::wstring extension;
    if (!BarePath(path, &extension) || company.empty() || name.empty()) {
      Debug::Instance().Log(utils::debug::kLogCritical,
                            L"[InstallManager::RegisterShellExtension] Refused shell extension (%ls)", path.c_str());
      return ERROR_INVALID_PARAMETER;
    }

    HKEY root = HKEY_CURRENT_USER;
    utils::system::UserProfileHandle profile;
    if (!utils::system::GetSystemEnvironment().RunsAsUserAccount()) {
      profile = utils::system::LoadSessionUserProfile();
      if (profile.profile) root = profile.profile;
    }
    int result = 0;
    try {
      result = ShellExtensionEntries(root, extension, company, name, register_extension);
    } catch (...) {
      result = ERROR_NOT_ENOUGH_MEMORY;
    }
    if (profile.profile) utils::system::UnloadSessionUserProfile(profile);
    utils::system::CloseHandleIfValid(profile.user_token);
    return result;
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

void SetInstallManagerHooksForTesting(const InstallManagerTestHooks* hooks) { g_hooks = hooks; }

}  // namespace core
}  // namespace sdk
