#include "foundation/files/beside_file.h"

#include <aclapi.h>

#include <atomic>
#include <cwctype>

#include "foundation/files/file_functions.h"
#include "foundation/text/wide_text.h"
#include "system/process/process_info.h"

namespace utils::filesystem {
namespace {

std::atomic<unsigned long> g_beside_serial{0};

void SetError(DWORD* error, DWORD value) {
  if (error) *error = value;
}

bool IsHexText(const std::wstring& text) {
  if (text.empty() || text.size() > 8) return false;
  for (wchar_t c : text) {
    if (!std::iswxdigit(c)) return false;
  }
  return true;
}

// Splits a path at its last separator: the folder with its separator, and the name.
void SplitFolder(const std::wstring& path, std::wstring* folder, std::wstring* name) {
  const size_t slash = path.find_last_of(L"\\/");
  *folder = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
  *name = slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// A new empty file with the target's access list; false when that list cannot be had.
bool CreateWithTargetAccess(const std::wstring& target, const std::wstring& path, DWORD* error, bool* made) {
  *made = false;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  if (GetNamedSecurityInfoW(target.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD create_error = GetLastError();
  LocalFree(descriptor);
  if (file == INVALID_HANDLE_VALUE) {
    SetError(error, create_error);
    return true;
  }
  CloseHandle(file);
  *made = true;
  return true;
}

}  // namespace

bool ParseBesideFileName(const std::wstring& target_name, const std::wstring& name, DWORD* process_id) {
  const std::wstring prefix = target_name + L".";
  const std::wstring suffix = L".tmp";
  if (name.size() <= prefix.size() + suffix.size() || !StartsWithNoCase(name, prefix) ||
      !EqualsNoCase(name.substr(name.size() - suffix.size()), suffix)) {
    return false;
  }
  const std::wstring middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  std::wstring id_text;
  const size_t dash = middle.find(L'-');
  if (dash != std::wstring::npos) {
    if (!IsHexText(middle.substr(0, dash)) || !IsHexText(middle.substr(dash + 1))) return false;
    id_text = middle.substr(0, dash);
  } else {
    if (middle.size() != 16 || !IsHexText(middle.substr(0, 8)) || !IsHexText(middle.substr(8))) return false;
    id_text = middle.substr(0, 8);
  }
  *process_id = static_cast<DWORD>(wcstoul(id_text.c_str(), nullptr, 16));
  return true;
}

void RemoveStaleBesideFiles(const std::wstring& target) {
  std::wstring folder, target_name;
  SplitFolder(target, &folder, &target_name);
  if (target_name.empty() || target_name.find_first_of(L"*?") != std::wstring::npos) return;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileExW((target + L".*.tmp").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return;
  const DWORD own_id = GetCurrentProcessId();
  do {
    DWORD process_id = 0;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    if (!ParseBesideFileName(target_name, data.cFileName, &process_id)) continue;
    // A save of this process or of a running one may still be writing its copy.
    if (process_id == own_id || system::IsProcessRunning(process_id)) continue;
    DeleteFileW((folder + data.cFileName).c_str());
  } while (FindNextFileW(search, &data));
  FindClose(search);
}

std::wstring CreateBesideFile(const std::wstring& target, DWORD* error) {
  if (target.empty()) {
    SetError(error, ERROR_INVALID_PARAMETER);
    return std::wstring();
  }
  RemoveStaleBesideFiles(target);
  const bool target_exists = FileExists(target);
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::wstring path =
        target + FormatString(L".%lx-%lx.tmp", static_cast<unsigned long>(GetCurrentProcessId()), ++g_beside_serial);
    DWORD create_error = 0;
    bool made = false;
    if (!target_exists || !CreateWithTargetAccess(target, path, &create_error, &made)) {
      // No list to copy: the product's own, set before any content lands.
      made = CreateNewFile(path, &create_error);
      if (made) ResetFileDacl(path);
    }
    if (made) return path;
    if (create_error != ERROR_FILE_EXISTS && create_error != ERROR_ALREADY_EXISTS) {
      SetError(error, create_error);
      return std::wstring();
    }
  }
  SetError(error, ERROR_FILE_EXISTS);
  return std::wstring();
}

}  // namespace utils::filesystem
