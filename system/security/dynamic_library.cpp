#include "system/security/dynamic_library.h"

#include <cwctype>

#include "foundation/text/wide_text.h"

namespace utils {
namespace system {

namespace {

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

bool HasPathSeparator(const std::wstring& name) { return name.find_first_of(L"\\/:") != std::wstring::npos; }

// "C:\x", "\\server\share\x" or "\\?\..." - never resolved against the current directory.
bool IsFullyQualified(const std::wstring& path) {
  if (path.size() >= 3 && iswalpha(path[0]) && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) return true;
  return path.size() >= 3 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/');
}

std::wstring Folder(UINT (WINAPI* query)(LPWSTR, UINT)) {
  wchar_t folder[MAX_PATH] = {};
  UINT length = query(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::wstring();
  std::wstring path(folder, length);
  if (path.back() == L'\\') path.pop_back();
  return path;
}

// The folder a loaded module came from, without the trailing separator.
std::wstring ModuleFolder(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return std::wstring();
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    if (path.size() >= 32768) return std::wstring();
    path.resize(path.size() * 2);
  }
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Under WoW64 a 32-bit system library may report the 32-bit system folder.
bool IsSystemFolder(const std::wstring& folder) {
  if (folder.empty()) return false;
  const std::wstring system = Folder(&GetSystemDirectoryW);
  if (!system.empty() && CompareStringOrdinal(folder.c_str(), -1, system.c_str(), -1, TRUE) == CSTR_EQUAL) return true;
  const std::wstring wow64 = Folder(&GetSystemWow64DirectoryW);
  return !wow64.empty() && CompareStringOrdinal(folder.c_str(), -1, wow64.c_str(), -1, TRUE) == CSTR_EQUAL;
}

HMODULE LoadFromSystemFolder(const std::wstring& name, DWORD* error) {
  const std::wstring folder = Folder(&GetSystemDirectoryW);
  if (folder.empty()) {
    *error = GetLastError() != 0 ? GetLastError() : ERROR_PATH_NOT_FOUND;
    return nullptr;
  }
  // The full path, so that a module of the same file name loaded from elsewhere is not taken
  // for it; the flag keeps its dependencies in the system folder too.
  const std::wstring path = folder + L"\\" + name;
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Systems without the search flags (Windows 7 before KB2533623) refuse it with 87; the full
  // path alone then has its dependencies searched from the system folder first.
  if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
    module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  if (module == nullptr) {
    *error = GetLastError() != 0 ? GetLastError() : ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  // The loader may still hand back a module of the same name from another folder.
  if (!IsSystemFolder(ModuleFolder(module))) {
    FreeLibrary(module);
    *error = ERROR_MOD_NOT_FOUND;
    return nullptr;
  }
  return module;
}

}  // namespace

DynamicLibrary::DynamicLibrary(const std::wstring& name, Source source) : path_(name), source_(source) { Load(); }

DynamicLibrary::~DynamicLibrary() { Free(); }

bool DynamicLibrary::Load() {
  if (loaded_) return true;
  load_error_ = 0;
  HMODULE module = nullptr;
  if (path_.empty()) {
    load_error_ = ERROR_INVALID_PARAMETER;
  } else if (source_ == Source::kSystemFolder) {
    if (HasPathSeparator(path_)) {
      load_error_ = ERROR_INVALID_PARAMETER;
    } else {
      module = LoadFromSystemFolder(path_, &load_error_);
    }
  } else if (!IsFullyQualified(path_)) {
    load_error_ = ERROR_INVALID_PARAMETER;
  } else {
    module = LoadLibraryExW(path_.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  }
  if (module == nullptr) {
    if (load_error_ == 0) load_error_ = GetLastError() != 0 ? GetLastError() : ERROR_MOD_NOT_FOUND;
    return false;
  }
  module_ = module;
  loaded_ = true;
  return true;
}

bool DynamicLibrary::Free() {
  if (!loaded_) return true;
  if (FreeLibrary(module_) != 1) return false;
  loaded_ = false;
  module_ = nullptr;
  ScopedLock guard(procs_lock_);
  procs_.clear();
  return true;
}

FARPROC DynamicLibrary::GetProc(const std::wstring& name) {
  if (!loaded_ || name.empty()) return nullptr;
  const std::string ansi = WideToAnsi(name);
  ScopedLock guard(procs_lock_);
  auto found = procs_.find(ansi);
  if (found != procs_.end()) return found->second;
  FARPROC address = GetProcAddress(module_, ansi.c_str());
  // Only found entry points are kept: a missing one is asked again (it costs a failed look-up).
  if (address != nullptr) {
    try {
      procs_.emplace(ansi, address);
    } catch (...) {
      // Not kept: the next look-up asks the loader again.
    }
  }
  return address;
}

}  // namespace system
}  // namespace utils
