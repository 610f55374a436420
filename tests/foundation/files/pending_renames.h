#pragma once
// The machine's list of operations scheduled for the next restart, read and cleaned of a test's own
// entries with plain system calls.

#include <windows.h>

#include <string>
#include <vector>

namespace files_test {

// Takes out of PendingFileRenameOperations every pair whose source names the marker, so that a
// test's scheduled operations do not outlive it (other entries are kept as they are).
inline void RemovePendingRenames(const std::wstring& marker) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                    KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
    return;
  }
  const wchar_t* value_name = L"PendingFileRenameOperations";
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, value_name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_MULTI_SZ) {
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 2, L'\0');
    if (RegQueryValueExW(key, value_name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) ==
        ERROR_SUCCESS) {
      std::vector<std::wstring> strings;
      size_t count = size / sizeof(wchar_t);
      size_t start = 0;
      for (size_t i = 0; i < count; ++i) {
        if (data[i] == L'\0') {
          strings.emplace_back(data.data() + start, i - start);
          start = i + 1;
        }
      }
      // Pairs of source and target (empty for a deletion); an empty source ends the list.
      std::vector<std::wstring> kept;
      for (size_t i = 0; i + 1 < strings.size() && !strings[i].empty(); i += 2) {
        if (strings[i].find(marker) != std::wstring::npos) continue;
        kept.push_back(strings[i]);
        kept.push_back(strings[i + 1]);
      }
      if (kept.empty()) {
        RegDeleteValueW(key, value_name);
      } else {
        std::wstring block;
        for (const std::wstring& s : kept) block += s + L'\0';
        block += L'\0';
        RegSetValueExW(key, value_name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(block.data()),
                       static_cast<DWORD>(block.size() * sizeof(wchar_t)));
      }
    }
  }
  RegCloseKey(key);
}

// The sources and targets scheduled in PendingFileRenameOperations, as one text.
inline std::wstring PendingRenamesText() {
  HKEY key = nullptr;
  std::wstring text;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0, KEY_QUERY_VALUE,
                    &key) != ERROR_SUCCESS) {
    return text;
  }
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 2, L'\0');
    if (RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                         &size) == ERROR_SUCCESS) {
      for (size_t i = 0; i < size / sizeof(wchar_t); ++i) text += data[i] == L'\0' ? L'|' : data[i];
    }
  }
  RegCloseKey(key);
  return text;
}

}  // namespace files_test
