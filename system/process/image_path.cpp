#include "system/process/image_path.h"

#include <psapi.h>
#include <shlobj.h>

#include <atomic>
#include <vector>

#include "foundation/path/path_info.h"
#include "foundation/text/wide_text.h"
#include "system/environment/system_environment.h"
#include "system/os/os_version.h"
#include "system/process/process_modules.h"
#include "system/security/dynamic_library.h"

namespace utils {
namespace system {

namespace {

constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);
constexpr ULONG kSystemProcessIdInformation = 88;
constexpr ULONG kProcessImageFileName = 27;
constexpr DWORD kPathChars = MAX_PATH;

struct NativeUnicodeString {
  USHORT length;
  USHORT maximum_length;
  wchar_t* buffer;
};

struct SystemProcessIdRecord {
  HANDLE process_id;
  NativeUnicodeString image_name;
};
#if !defined(_WIN64)
static_assert(sizeof(SystemProcessIdRecord) == 12, "SystemProcessIdInformation record layout");
#endif

using NtQueryInformationProcessFunction = LONG(NTAPI*)(HANDLE process, ULONG information_class, void* information,
                                                       ULONG length, ULONG* return_length);
using QueryFullProcessImageNameFunction = BOOL(WINAPI*)(HANDLE process, DWORD flags, wchar_t* name, DWORD* size);

struct EntryPoints {
  NtQueryInformationProcessFunction query_information_process = nullptr;
  SystemInformationQuery query_system_information = nullptr;
  QueryFullProcessImageNameFunction query_full_image_name = nullptr;
};

// Looked up once for the life of the process. ntdll and kernel32 stay loaded in every process,
// so their addresses outlive the library objects released here.
const EntryPoints& GetEntryPoints() {
  static const EntryPoints points = [] {
    EntryPoints found;
    {
      DynamicLibrary ntdll(L"ntdll.dll");
      found.query_information_process =
          ntdll.GetProcAs<NtQueryInformationProcessFunction>(L"NtQueryInformationProcess");
      found.query_system_information = ntdll.GetProcAs<SystemInformationQuery>(L"NtQuerySystemInformation");
    }
    {
      DynamicLibrary kernel32(L"kernel32.dll");
      found.query_full_image_name =
          kernel32.GetProcAs<QueryFullProcessImageNameFunction>(L"QueryFullProcessImageNameW");
    }
    return found;
  }();
  return points;
}

std::atomic<SystemInformationQuery> g_system_information_override{nullptr};

SystemInformationQuery SystemInformationEntry() {
  SystemInformationQuery override_query = g_system_information_override.load();
  return override_query ? override_query : GetEntryPoints().query_system_information;
}

bool IsVistaOrLater() {
  OSVersion version;
  return version.identifier >= kWindowsVista;
}

// The text of a fixed-size answer buffer, up to its NUL.
std::wstring BufferText(const std::vector<wchar_t>& buffer, size_t length) {
  if (length > buffer.size()) length = buffer.size();
  size_t end = 0;
  while (end < length && buffer[end] != L'\0') ++end;
  return std::wstring(buffer.data(), end);
}

// The running program's own image, without a module snapshot of its own process.
std::wstring FromOwnModuleFileName() {
  std::vector<wchar_t> buffer(kPathChars + 1, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return std::wstring();
    if (length < size) return BufferText(buffer, length);
    // Cut short: a long path. The limit of a Win32 path ends the growth.
    if (size >= 0x8000) return std::wstring();
    buffer.assign(size * 2, L'\0');
  }
}

std::wstring FromModuleList(DWORD process_id) {
  if (process_id == GetCurrentProcessId()) return FromOwnModuleFileName();
  ProcessModuleList modules(process_id, true);
  const ProcessModule* first = modules.First();
  if (first == nullptr || first->base_address == 0 || first->path.empty()) return std::wstring();
  return first->path;
}

std::wstring FromModuleFileName(DWORD process_id, DWORD* error) {
  HANDLE process = OpenProcessWithDebug(process_id, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, error);
  if (process == nullptr) return std::wstring();
  std::vector<wchar_t> buffer(kPathChars + 1, L'\0');
  DWORD length = GetModuleFileNameExW(process, nullptr, buffer.data(), kPathChars);
  if (length == 0) *error = GetLastError();
  CloseHandle(process);
  return BufferText(buffer, length);
}

std::wstring FromFullImageName(DWORD process_id, DWORD* error) {
  QueryFullProcessImageNameFunction query = GetEntryPoints().query_full_image_name;
  if (query == nullptr) {
    *error = ERROR_NOT_SUPPORTED;
    return std::wstring();
  }
  HANDLE process = OpenProcessForQuery(process_id, error);
  if (process == nullptr) return std::wstring();
  std::vector<wchar_t> buffer(kPathChars + 1, L'\0');
  DWORD size = kPathChars;
  std::wstring text;
  if (query(process, 0, buffer.data(), &size)) {
    text = BufferText(buffer, size);
  } else {
    *error = GetLastError();
  }
  CloseHandle(process);
  return text;
}

std::wstring FromSystemProcessIdInformation(DWORD process_id, DWORD* error) {
  SystemInformationQuery query = SystemInformationEntry();
  if (query == nullptr) {
    *error = ERROR_NOT_SUPPORTED;
    return std::wstring();
  }
  SystemProcessIdRecord record = {};
  record.process_id = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(process_id));
  LONG status = query(kSystemProcessIdInformation, &record, sizeof(record), nullptr);
  if (status != kStatusInfoLengthMismatch) {
    if (status < 0) *error = static_cast<DWORD>(status);
    return std::wstring();
  }
  const USHORT needed = record.image_name.maximum_length;
  if (needed == 0) return std::wstring();
  std::vector<wchar_t> buffer(needed / sizeof(wchar_t) + 1, L'\0');
  record.image_name.buffer = buffer.data();
  record.image_name.length = 0;
  record.image_name.maximum_length = needed;
  status = query(kSystemProcessIdInformation, &record, sizeof(record), nullptr);
  if (status < 0) {
    *error = static_cast<DWORD>(status);
    return std::wstring();
  }
  // The answer must point into the buffer handed over; anything else is not read.
  if (record.image_name.buffer != buffer.data()) return std::wstring();
  return UnicodeStringText(record.image_name.buffer, record.image_name.length, record.image_name.maximum_length,
                           needed);
}

std::wstring FromProcessImageFileName(DWORD process_id, DWORD* error) {
  NtQueryInformationProcessFunction query = GetEntryPoints().query_information_process;
  if (query == nullptr) {
    *error = ERROR_NOT_SUPPORTED;
    return std::wstring();
  }
  HANDLE process = OpenProcessForQuery(process_id, error);
  if (process == nullptr) return std::wstring();
  std::wstring text;
  ULONG needed = 0;
  LONG status = query(process, kProcessImageFileName, nullptr, 0, &needed);
  if (needed >= sizeof(NativeUnicodeString) && needed < 0x10000 + sizeof(NativeUnicodeString)) {
    // ULONG_PTR elements keep the UNICODE_STRING at the front aligned.
    std::vector<ULONG_PTR> storage(needed / sizeof(ULONG_PTR) + 1, 0);
    const ULONG size = static_cast<ULONG>(storage.size() * sizeof(ULONG_PTR));
    status = query(process, kProcessImageFileName, storage.data(), size, &needed);
    if (status >= 0) {
      const NativeUnicodeString* name = reinterpret_cast<const NativeUnicodeString*>(storage.data());
      const uint8_t* begin = reinterpret_cast<const uint8_t*>(storage.data());
      const uint8_t* end = begin + size;
      const uint8_t* characters = reinterpret_cast<const uint8_t*>(name->buffer);
      if (characters >= begin + sizeof(NativeUnicodeString) && characters < end) {
        text = UnicodeStringText(name->buffer, name->length, name->maximum_length,
                                 static_cast<size_t>(end - characters));
      }
    } else {
      *error = static_cast<DWORD>(status);
    }
  } else if (status < 0) {
    *error = static_cast<DWORD>(status);
  }
  CloseHandle(process);
  return text;
}

std::wstring FromProcessImageFileNameW(DWORD process_id, DWORD* error) {
  HANDLE process = OpenProcessWithDebug(process_id, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, error);
  if (process == nullptr) return std::wstring();
  std::vector<wchar_t> buffer(kPathChars + 1, L'\0');
  DWORD length = GetProcessImageFileNameW(process, buffer.data(), kPathChars);
  if (length == 0) *error = GetLastError();
  CloseHandle(process);
  return BufferText(buffer, length);
}

std::wstring TranslateWithInventory(const std::wstring& path) {
  return GetSystemEnvironment().Drives().DevicePathToDosPath(path);
}

// The prefix tests of the conversion; the folders are asked for only when a prefix needs them.
template <typename WindowsFolder, typename SystemFolder>
std::wstring ConvertNtPath(const std::wstring& path, WindowsFolder windows_folder, SystemFolder system_folder,
                           DevicePathTranslator translate) {
  if (path.empty()) return path;
  std::wstring text = path;
  // "\??\UNC\server\share" and "\\??\UNC\..." are network paths: "\\server\share".
  for (const wchar_t* prefix : {L"\\??\\", L"\\\\??\\"}) {
    const std::wstring object_prefix(prefix);
    if (!StartsWithNoCase(text, object_prefix)) continue;
    text.erase(0, object_prefix.size());
    if (StartsWithNoCase(text, L"UNC\\")) text = L"\\\\" + text.substr(4);
  }
  if (StartsWithNoCase(text, L"\\SystemRoot\\")) {
    text = windows_folder() + L"\\" + text.substr(12);
  }
  if (StartsWithNoCase(text, L"System32\\")) {
    text = system_folder() + L"\\" + text.substr(9);
  }
  if (StartsWithNoCase(text, L"\\Windows\\")) {
    text = windows_folder() + L"\\" + text.substr(9);
  }
  if (!text.empty() && text[0] == L'\\' && !StartsWith(text, L"\\\\") && translate != nullptr) {
    text = translate(text);
  }
  return text;
}

std::wstring QualifiedForm(const std::wstring& text) {
  filesystem::PathInfo info(text, false);
  return info.qualified;
}

std::wstring FileNameOf(const std::wstring& text) {
  filesystem::PathInfo info(text, false);
  return info.file_name;
}

}  // namespace

std::wstring UnicodeStringText(const wchar_t* buffer, uint16_t length, uint16_t maximum_length, size_t available) {
  if (buffer == nullptr) return std::wstring();
  size_t bytes = (length == 0 || length > maximum_length) ? maximum_length : length;
  if (bytes > available) bytes = available;
  const size_t units = bytes / sizeof(wchar_t);
  size_t end = 0;
  while (end < units && buffer[end] != L'\0') ++end;
  return std::wstring(buffer, end);
}

void SetSystemInformationQueryForTesting(SystemInformationQuery query) { g_system_information_override.store(query); }

std::wstring NtPathToDosPath(const std::wstring& path, const std::wstring& windows_folder,
                             const std::wstring& system_folder, DevicePathTranslator translate) {
  return ConvertNtPath(
      path, [&windows_folder] { return windows_folder; }, [&system_folder] { return system_folder; }, translate);
}

std::wstring NtPathToDosPath(const std::wstring& path) {
  return ConvertNtPath(
      path, [] { return GetSpecialFolder(CSIDL_WINDOWS, nullptr, false); },
      [] { return GetSpecialFolder(CSIDL_SYSTEM, nullptr, false); }, &TranslateWithInventory);
}

std::wstring GetProcessImagePath(DWORD process_id, DWORD* error, bool module_list_last) {
  DWORD last_error = 0;
  const bool vista = IsVistaOrLater();
  std::wstring text;
  // Each method stops the chain with the first non-empty answer.
  for (int method = 1; method <= 7 && text.empty(); ++method) {
    DWORD method_error = 0;
    switch (method) {
      case 1:
        if (!module_list_last) text = FromModuleList(process_id);
        break;
      case 2:
        text = FromModuleFileName(process_id, &method_error);
        break;
      case 3:
        if (vista) text = FromFullImageName(process_id, &method_error);
        break;
      case 4:
        if (vista) text = FromSystemProcessIdInformation(process_id, &method_error);
        break;
      case 5:
        text = FromProcessImageFileName(process_id, &method_error);
        break;
      case 6:
        text = FromProcessImageFileNameW(process_id, &method_error);
        break;
      case 7:
        if (module_list_last) text = FromModuleList(process_id);
        break;
    }
    if (method_error != 0) last_error = method_error;
    if (!text.empty()) text = NtPathToDosPath(text);
  }
  if (text.empty()) {
    if (error != nullptr && last_error != 0) *error = last_error;
    return std::wstring();
  }
  return NtPathToDosPath(QualifiedForm(text));
}

std::wstring GetProcessBaseName(DWORD process_id, DWORD* error) {
  DWORD open_error = 0;
  HANDLE process = OpenProcessWithDebug(process_id, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, &open_error);
  if (process == nullptr) {
    if (error != nullptr) *error = open_error;
    return std::wstring();
  }
  std::vector<wchar_t> buffer(kPathChars + 1, L'\0');
  DWORD length = GetModuleBaseNameW(process, nullptr, buffer.data(), kPathChars);
  if (length == 0 && error != nullptr) *error = GetLastError();
  CloseHandle(process);
  std::wstring name = BufferText(buffer, length);
  if (name.empty()) {
    // A 64-bit process seen from this 32-bit one has no readable module list.
    const std::wstring path = GetProcessImagePath(process_id, nullptr, false);
    if (!path.empty()) name = FileNameOf(path);
  }
  return name;
}

std::wstring GetProcessInfoName(ProcessInfo& record, bool refresh) {
  if (record.name.empty() || refresh) {
    record.name = GetProcessBaseName(static_cast<DWORD>(record.process_id), &record.last_error);
  }
  return record.name;
}

std::wstring GetProcessInfoPath(ProcessInfo& record, bool refresh, bool module_list_last) {
  if (record.path.empty() || refresh) {
    record.path = GetProcessImagePath(static_cast<DWORD>(record.process_id), &record.last_error, module_list_last);
  }
  return record.path;
}

std::wstring ProcessInfo::GetName(bool refresh) { return GetProcessInfoName(*this, refresh); }

std::wstring ProcessInfo::GetPath(bool refresh, bool module_list_last) {
  return GetProcessInfoPath(*this, refresh, module_list_last);
}

}  // namespace system
}  // namespace utils
