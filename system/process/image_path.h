#pragma once
// The image name and full Win32 image path of any process, resolved through a chain of methods
// that works across Windows versions and privilege levels, and the turning of native and device
// paths into drive-letter paths. Nothing here throws or logs: a failed query gives the empty
// text and leaves its error (Win32 code, or the NTSTATUS of a native call) in the out error.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "system/process/process_info.h"

namespace utils {
namespace system {

// The record's image name: resolved with GetProcessBaseName when it is empty or refresh is set
// (a name from a snapshot is kept without opening the process); the query's error goes to the
// record's last error. Returns a copy.
std::wstring GetProcessInfoName(ProcessInfo& record, bool refresh = false);
// The record's image path: resolved with GetProcessImagePath when it is empty or refresh is set.
std::wstring GetProcessInfoPath(ProcessInfo& record, bool refresh = false, bool module_list_last = false);

// The base name of the process's main module; when the module cannot be asked, the file name of
// its image path. Empty when the process cannot be opened.
std::wstring GetProcessBaseName(DWORD process_id, DWORD* error = nullptr);

// The first non-empty answer of, in order: the module list's first module (unless
// module_list_last), GetModuleFileNameExW, QueryFullProcessImageNameW (Vista and later),
// NtQuerySystemInformation(SystemProcessIdInformation) (Vista and later; needs no process
// handle, so it answers for protected processes too), NtQueryInformationProcess
// (ProcessImageFileName), GetProcessImageFileNameW, and the module list when module_list_last.
// For the running process itself the module list's place is taken by GetModuleFileNameW, which
// gives the same path without a snapshot of the process's modules.
// The answer is qualified and in drive-letter form. After a fully failed query *error holds the
// error of the last method that failed (50 for a missing entry point).
std::wstring GetProcessImagePath(DWORD process_id, DWORD* error = nullptr, bool module_list_last = false);

// Native and device paths in drive-letter form. Only a leading prefix is replaced:
// "\??\" and "\\??\" are removed ("\??\UNC\server\share" becomes "\\server\share"),
// "\SystemRoot\" and "\Windows\" become the Windows folder, "System32\" the system folder, and a
// remaining leading "\Device\..." target becomes its drive through the drive inventory.
// The empty text stays empty.
std::wstring NtPathToDosPath(const std::wstring& path);

// The same with the folders and the device translation given, for tests and for callers that
// already hold them.
using DevicePathTranslator = std::wstring (*)(const std::wstring& path);
std::wstring NtPathToDosPath(const std::wstring& path, const std::wstring& windows_folder,
                             const std::wstring& system_folder, DevicePathTranslator translate);

// The text of a native UNICODE_STRING whose characters lie in [buffer, buffer + available
// bytes): Length bytes, or MaximumLength bytes when Length is 0 or above MaximumLength, never
// more than available, up to a NUL.
std::wstring UnicodeStringText(const wchar_t* buffer, uint16_t length, uint16_t maximum_length, size_t available);

// Test seam for NtQuerySystemInformation (Wine does not implement SystemProcessIdInformation):
// a function of the native signature used instead of the ntdll entry point; null restores it.
using SystemInformationQuery = LONG(NTAPI*)(ULONG information_class, void* information, ULONG length,
                                            ULONG* return_length);
void SetSystemInformationQueryForTesting(SystemInformationQuery query);

}  // namespace system
}  // namespace utils
