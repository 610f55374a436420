// StartRTP, UninstallRTP, StopRTP and StopRunning: the installer's and maintenance programs'
// control of the protection executable, the protection service and running product instances.
#include <windows.h>

#include <string>
#include <vector>

#include "core/exports/export_support.h"
#include "core/exports/protection_exports.h"
#include "core/exports/tarvexdll.h"
#include "foundation/files/file_functions.h"
#include "system/process/process_info.h"
#include "system/process/process_kill.h"
#include "system/process/process_launch.h"
#include "system/services/sc_handle.h"
#include "system/services/service_control.h"
#include "vocabulary/service_identity.h"

namespace sdk {
namespace core {

namespace {

void CloseLaunchHandles(utils::system::ProcessLaunchResult& launched) {
  if (launched.thread != nullptr) CloseHandle(launched.thread);
  if (launched.process != nullptr) CloseHandle(launched.process);
  launched.thread = nullptr;
  launched.process = nullptr;
}

bool RunProtectionExecutable(const std::wstring& executable, const std::wstring& parameters) {
  if (executable.empty() || !utils::filesystem::FileExists(executable)) return true;
  DWORD error = 0;
  utils::system::ProcessLaunchResult launched = utils::system::RunElevated(executable, parameters, true, true, &error);
  CloseLaunchHandles(launched);
  return true;
}

bool StopRtpBody() {
  const std::wstring name = sdk::vocabulary::RtpServiceName;
  // One connection to the service control manager for the test, the stop and the wait.
  utils::system::ScHandle manager(utils::system::OpenServiceManager(std::wstring()));
  if (utils::system::GetServiceState(manager.Get(), name) == 0) return true;
  if (manager) {
    utils::system::StopService(manager.Get(), std::wstring(), name, true);
    utils::system::WaitWhileServiceActive(manager.Get(), name, kStopRtpWaitMs);
  }
  return true;
}

bool StopRunningBody(const char* image_name1, const char* image_name2) {
  utils::StringList names;
  for (const char* argument : {image_name1, image_name2}) {
    std::wstring name = ExportArgument(argument);
    if (!name.empty()) names.push_back(name);
  }
  if (names.empty()) return true;

  // Every target is held from the moment the list is taken: a process that ends while an earlier
  // one is being closed cannot hand its identifier to a process that this call would then signal.
  const utils::system::ProcessList listed = utils::system::ListProcesses();
  FILETIME listed_at = {};
  GetSystemTimeAsFileTime(&listed_at);
  const std::vector<utils::system::HeldProcess> targets =
      utils::system::HoldListedProcesses(utils::system::FindProcessesByName(names, &listed), listed_at);

  const DWORD own_id = GetCurrentProcessId();
  for (const utils::system::HeldProcess& target : targets) {
    // The caller is never its own target: killing it would end this call with it.
    if (target.Id() == own_id) continue;
    int32_t kill_result = 0;
    DWORD error = 0;
    utils::system::CloseOrKillHeldProcess(target, kStopRunningTimeoutMs, true, &kill_result, &error);
  }
  return true;
}

}  // namespace

}  // namespace core
}  // namespace sdk

extern "C" {

BOOL WINAPI StartRTP(const char* executable_path, const char* parameters) {
  return sdk::core::ExportBarrier(TRUE, [&] {
    return sdk::core::RunProtectionExecutable(sdk::core::ExportArgument(executable_path),
                                              sdk::core::ExportArgument(parameters));
  });
}

BOOL WINAPI UninstallRTP(const char* executable_path) {
  return sdk::core::ExportBarrier(TRUE, [&] {
    return sdk::core::RunProtectionExecutable(sdk::core::ExportArgument(executable_path),
                                              sdk::core::kUninstallRtpParameters);
  });
}

BOOL WINAPI StopRTP() {
  return sdk::core::ExportBarrier(TRUE, [] { return sdk::core::StopRtpBody(); });
}

BOOL WINAPI StopRunning(const char* image_name1, const char* image_name2) {
  return sdk::core::ExportBarrier(TRUE, [&] { return sdk::core::StopRunningBody(image_name1, image_name2); });
}

}  // extern "C"
