#pragma once
// The modules (executable and libraries) loaded in a process. A 32-bit build takes them from a
// Toolhelp module snapshot; a 64-bit build asks psapi, so that it can tell a process's 32-bit and
// 64-bit modules apart. Nothing here logs or throws: a failure gives an empty (or shorter) list.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace utils {
namespace system {

// One loaded module. A plain record, copied by value.
struct ProcessModule {
  HMODULE module = nullptr;
  uint32_t module_id = 0xFFFFFFFF;   // th32ModuleID; unset for psapi lists
  int32_t process_id = -1;
  std::wstring name;                 // file name, e.g. "kernel32.dll"
  std::wstring path;                 // full path
  uint64_t base_address = 0;
  uint64_t size = 0;                 // image size in bytes
  bool is_64bit = false;
};

using ProcessModules = std::vector<ProcessModule>;

// The modules of a process; with first_only just its executable.
ProcessModules ListProcessModules(DWORD process_id, bool first_only);
// Toolhelp snapshot (TH32CS_SNAPMODULE32 when only 32-bit modules are asked for), with
// SeDebugPrivilege switched on around it. Identifier 0 gives an empty list without a snapshot.
ProcessModules ListModulesToolhelp(DWORD process_id, bool first_only, bool only_32bit);
// psapi's EnumProcessModulesEx (32-bit or 64-bit modules). Identifier 0 gives an empty list.
ProcessModules ListModulesPsapi(DWORD process_id, bool only_32bit);

class ProcessModuleList {
 public:
  ProcessModuleList(DWORD process_id, bool first_only) : modules_(ListProcessModules(process_id, first_only)) {}

  // The first record (the executable), or null when the list is empty.
  const ProcessModule* First() const { return modules_.empty() ? nullptr : &modules_.front(); }
  const ProcessModules& Modules() const { return modules_; }
  size_t Count() const { return modules_.size(); }

 private:
  ProcessModules modules_;
};

}  // namespace system
}  // namespace utils
