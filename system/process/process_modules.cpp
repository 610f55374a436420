#include "system/process/process_modules.h"

#include <psapi.h>
#include <tlhelp32.h>

#include "foundation/path/path_functions.h"
#include "system/os/os_version.h"
#include "system/process/process_info.h"
#include "system/security/dynamic_library.h"
#include "system/security/privileges.h"

namespace utils {
namespace system {

namespace {

#ifndef LIST_MODULES_32BIT
#define LIST_MODULES_32BIT 0x01
#define LIST_MODULES_64BIT 0x02
#endif

using EnumProcessModulesExFunction = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, LPDWORD, DWORD);

// psapi stays loaded for the life of the process once it was needed.
EnumProcessModulesExFunction EnumProcessModulesExEntry() {
  static DynamicLibrary* psapi = new DynamicLibrary(L"psapi.dll");
  if (!psapi->IsLoaded()) return nullptr;
  return psapi->GetProcAs<EnumProcessModulesExFunction>(L"EnumProcessModulesEx");
}

}  // namespace

ProcessModules ListModulesToolhelp(DWORD process_id, bool first_only, bool only_32bit) {
  ProcessModules modules;
  // A snapshot of identifier 0 would list the running process itself.
  if (process_id == 0) return modules;
  ScopedPrivilege debug(L"SeDebugPrivilege");
  HANDLE snapshot = CreateToolhelp32Snapshot(only_32bit ? TH32CS_SNAPMODULE32 : TH32CS_SNAPMODULE, process_id);
  if (snapshot == INVALID_HANDLE_VALUE) return modules;
  MODULEENTRY32W entry = {};
  static_assert(sizeof(entry) == 1064, "MODULEENTRY32W layout");
  entry.dwSize = sizeof(entry);
  const bool is_64bit = IsProcess64Bit() && !only_32bit;
  for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
    ProcessModule module;
    module.module = entry.hModule;
    module.module_id = entry.th32ModuleID;
    module.process_id = static_cast<int32_t>(entry.th32ProcessID);
    entry.szModule[MAX_MODULE_NAME32] = L'\0';
    entry.szExePath[MAX_PATH - 1] = L'\0';
    module.name = entry.szModule;
    module.path = entry.szExePath;
    module.base_address = reinterpret_cast<uintptr_t>(entry.modBaseAddr);
    module.size = entry.modBaseSize;
    module.is_64bit = is_64bit;
    modules.push_back(module);
    if (first_only) break;
    entry.dwSize = sizeof(entry);
  }
  CloseHandle(snapshot);
  return modules;
}

ProcessModules ListModulesPsapi(DWORD process_id, bool only_32bit) {
  ProcessModules modules;
  if (process_id == 0) return modules;
  EnumProcessModulesExFunction enum_modules = EnumProcessModulesExEntry();
  if (!enum_modules) return modules;
  HANDLE process = OpenProcessWithDebug(process_id, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
  if (!process) return modules;
  const DWORD filter = only_32bit ? LIST_MODULES_32BIT : LIST_MODULES_64BIT;
  DWORD needed = 0;
  if (enum_modules(process, nullptr, 0, &needed, filter) && needed > 0) {
    std::vector<HMODULE> handles(needed / sizeof(HMODULE));
    DWORD filled = 0;
    if (!handles.empty() &&
        enum_modules(process, handles.data(), static_cast<DWORD>(handles.size() * sizeof(HMODULE)), &filled,
                     filter)) {
      // The process may have loaded or unloaded modules between the two calls.
      size_t count = filled / sizeof(HMODULE);
      if (count > handles.size()) count = handles.size();
      for (size_t i = 0; i < count; ++i) {
        ProcessModule module;
        wchar_t path[MAX_PATH] = {};
        DWORD length = GetModuleFileNameExW(process, handles[i], path, MAX_PATH);
        module.path.assign(path, length < MAX_PATH ? length : MAX_PATH - 1);
        module.name = filesystem::PathHelpers::ExtractFileName(module.path);
        MODULEINFO info = {};
        if (GetModuleInformation(process, handles[i], &info, sizeof(info))) {
          module.base_address = reinterpret_cast<uintptr_t>(info.lpBaseOfDll);
          module.size = info.SizeOfImage;
        }
        module.process_id = static_cast<int32_t>(process_id);
        module.is_64bit = !only_32bit;
        modules.push_back(module);
      }
    }
  }
  CloseHandle(process);
  return modules;
}

ProcessModules ListProcessModules(DWORD process_id, bool first_only) {
  if (!IsProcess64Bit()) return ListModulesToolhelp(process_id, first_only, false);
  const bool target_is_32bit = !IsProcess64BitById(process_id);
  ProcessModules modules = ListModulesPsapi(process_id, target_is_32bit);
  if (first_only) return modules;
  ProcessModules others = ListModulesPsapi(process_id, !target_is_32bit);
  modules.insert(modules.end(), others.begin(), others.end());
  return modules;
}

}  // namespace system
}  // namespace utils
