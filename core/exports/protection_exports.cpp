// StartRTP, UninstallRTP, StopRTP and StopRunning: the installer's and maintenance programs'
// control of the protection executable, the protection service and running product instances.
#include <windows.h>

#include <string>
#include <vector>

#include "core/exports/export_support.h"
#include "core/exports/protection_exports.h"
#include "core/exports/tarvexdll.h"
#include "foundation/files/path_form.h"
#include "foundation/path/path_functions.h"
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

bool HasExeExtension(const std::wstring& path) {
  const size_t dot = path.find_last_of(L'.');
  return dot != std::wstring::npos && path.find_first_of(L"\\/", dot) == std::wstring::npos &&
         utils::EqualsNoCase(path.substr(dot), L".exe");
}

// The program the shell may run for the text, in *program; false when the text names no file.
// "runas" opens a document with its program and a device such as NUL or CON without end, and
// the call waits for what it started, so only an existing regular file named *.exe, given as a
// drive or UNC path, is run.
bool FindRunnableProgram(const std::wstring& executable, std::wstring* program) {
  using namespace utils::filesystem;
  if (executable.empty()) return false;
  std::wstring plain;
  if (ClassifyPath(PathHelpers::GetFullPath(executable), &plain) == PathForm::kOther) return false;
  if (IsDosDeviceName(plain) || !HasExeExtension(plain) || PathHelpers::IsNamedPipePath(plain)) return false;
  HANDLE file = CreateFileW(plain.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information = {};
  const bool regular = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) &&
                       (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(file);
  if (!regular) return false;
  *program = plain;
  return true;
}

bool RunProtectionExecutable(const std::wstring& executable, const std::wstring& parameters) {
  std::wstring program;
  if (!FindRunnableProgram(executable, &program)) return true;
  DWORD error = 0;
  utils::system::ProcessLaunchResult launched = utils::system::RunElevated(program, parameters, true, true, &error);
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
  // The clock is read before the list: a process created after that moment cannot be one of the
  // listed ones, even if it took a listed identifier before the list was read.
  FILETIME listed_at = {};
  GetSystemTimeAsFileTime(&listed_at);
  const utils::system::ProcessList listed = utils::system::ListProcesses();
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
