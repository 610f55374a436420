#pragma once
// A Windows service as the service control manager describes it (configuration, description,
// failure actions, process identifier, state), read in one go, and the writing of a record's
// configuration back, which is how a service's start type is changed. Services are read and
// reconfigured here; service_control.h tests their state and stops them. Nothing here installs,
// starts or deletes a service.
//
// A machine name is empty for the local machine. Failures answer false, -1, 0 or empty as stated
// with each function, the Win32 code left in GetLastError. Nothing logs or throws.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/text/wide_text.h"

namespace utils {
namespace system {

struct ServiceFailureActions {
  DWORD reset_period = 0;  // seconds
  std::wstring reboot_message;
  std::wstring command;
  std::vector<SC_ACTION> actions;  // {type, delay in ms}
};

struct ServiceRecord {
  ServiceRecord() = default;
  // Reads the service of the local machine. A service that does not exist (or cannot be read)
  // gives empty strings and zero numbers, process identifier -1 and state 0.
  explicit ServiceRecord(const std::wstring& service_name);

  // Stores the start type and applies the record. A start type above SERVICE_DISABLED is refused
  // (87) and leaves the record as it was.
  bool SetStartType(DWORD new_start_type);
  // Writes the record's configuration, description and failure actions back to the service.
  bool Apply() const;

  std::wstring name;
  std::wstring description;
  // Never returned by the service control manager; written as the account's password when not
  // empty (empty leaves it unchanged).
  std::wstring password;
  DWORD service_type = 0;   // SERVICE_KERNEL_DRIVER, SERVICE_WIN32_OWN_PROCESS, ...
  DWORD start_type = 0;     // SERVICE_BOOT_START 0 ... SERVICE_DISABLED 4
  DWORD error_control = 0;
  std::wstring binary_path;
  std::wstring load_order_group;
  DWORD tag_id = 0;
  // The list in its system form, kept whole: every name followed by a NUL (group names with the
  // "+" prefix), then the NUL of the empty name that ends the list. Empty when there are none.
  std::wstring dependencies;
  std::wstring account;
  std::wstring display_name;
  int32_t process_id = 0;  // 0 when not running, -1 when it cannot be asked
  int32_t state = 0;       // SERVICE_STOPPED 1 ... SERVICE_PAUSED 7; 0 no such service; -1 unknown
  ServiceFailureActions failure_actions;
};

// The record prepared for the configuration calls: pointers into the record it was made from
// (which must outlive it), null for every empty string so that the setting stays unchanged.
struct ServiceConfigParams {
  DWORD service_type = 0;
  DWORD start_type = 0;
  DWORD error_control = 0;
  const wchar_t* binary_path = nullptr;
  const wchar_t* load_order_group = nullptr;
  const wchar_t* dependencies = nullptr;
  const wchar_t* account = nullptr;
  const wchar_t* password = nullptr;
  const wchar_t* display_name = nullptr;
  const wchar_t* description = nullptr;
  // lpsaActions is null when the record lists no actions, which leaves the service's unchanged.
  SERVICE_FAILURE_ACTIONSW failure_actions = {};
};

ServiceConfigParams MakeServiceConfigParams(const ServiceRecord& record);

// What the three configuration queries of one service answered.
struct ServiceConfigBlock {
  std::vector<BYTE> config;           // QUERY_SERVICE_CONFIGW and its strings
  std::vector<BYTE> description;      // SERVICE_DESCRIPTIONW and its text; empty when not read
  std::vector<BYTE> failure_actions;  // SERVICE_FAILURE_ACTIONSW and its data; empty when not read

  const QUERY_SERVICE_CONFIGW* Config() const;
  const SERVICE_DESCRIPTIONW* Description() const;
  const SERVICE_FAILURE_ACTIONSW* FailureActions() const;
};

// Null when the service cannot be opened or its configuration cannot be read; a description or
// failure-action query that fails leaves that part empty.
std::unique_ptr<ServiceConfigBlock> ReadServiceConfigBlock(const std::wstring& machine, const std::wstring& name);
// The same through an open service control manager.
std::unique_ptr<ServiceConfigBlock> ReadServiceConfigBlock(SC_HANDLE manager, const std::wstring& name);

// Copies a block into a record's configuration, description and failure-action fields.
void CopyServiceConfig(const ServiceConfigBlock& block, ServiceRecord* record);

// The Windows version that decides between the configuration calls of Windows XP and later
// (OSVersion identifier above 2) and the registry of Windows 2000.
int32_t ServiceOsIdentifier();

// SERVICE_CONFIG_DESCRIPTION into the buffer; on Windows 2000 the "Description" value of the
// service's registry key, laid out the same way. *size holds the buffer's size and receives the
// size needed when the buffer is too small (122). ERROR_INVALID_DATA (13) for a null handle.
bool QueryServiceDescription(SC_HANDLE service, const std::wstring& name, BYTE* buffer, DWORD* size);
bool QueryServiceDescription(SC_HANDLE service, const std::wstring& name, BYTE* buffer, DWORD* size,
                             int32_t os_identifier);
// SERVICE_CONFIG_FAILURE_ACTIONS into the buffer; false before Windows XP. As above for the size.
bool QueryServiceFailureActions(SC_HANDLE service, BYTE* buffer, DWORD* size);
bool QueryServiceFailureActions(SC_HANDLE service, BYTE* buffer, DWORD* size, int32_t os_identifier);

// ChangeServiceConfigW with the parameters, then the description and the failure actions (their
// answers ignored). The answer is ChangeServiceConfigW's; 87 for missing parameters or name.
bool ApplyServiceConfig(const std::wstring& machine, const std::wstring& name, const ServiceConfigParams* params);

// ERROR_INVALID_DATA (13) for a null handle or description. On Windows 2000 the registry value is
// written instead (the service's key created when missing).
bool SetServiceDescription(SC_HANDLE service, const std::wstring& name, const wchar_t* description);
bool SetServiceDescription(SC_HANDLE service, const std::wstring& name, const wchar_t* description,
                           int32_t os_identifier);
// ERROR_INVALID_DATA for a null handle or actions; false before Windows XP.
bool SetServiceFailureActions(SC_HANDLE service, const SERVICE_FAILURE_ACTIONSW* actions);
bool SetServiceFailureActions(SC_HANDLE service, const SERVICE_FAILURE_ACTIONSW* actions, int32_t os_identifier);

}  // namespace system
}  // namespace utils
