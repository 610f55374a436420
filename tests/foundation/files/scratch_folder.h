#pragma once
// A scratch folder of the test's own in the temporary folder (on C: inside the prefix), removed
// with everything in it at the end, and a cleaner for the restart operations the tests schedule.
// The removal here is independent of the code under test.

#include <windows.h>

#include <string>
#include <vector>

namespace files_test {

inline void RemoveTreeForTest(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  SetFileAttributesW(path.c_str(), attributes & FILE_ATTRIBUTE_DIRECTORY ? FILE_ATTRIBUTE_DIRECTORY
                                                                          : FILE_ATTRIBUTE_NORMAL);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(path.c_str());
    return;
  }
  // A link is removed as a link, never entered.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") RemoveTreeForTest(path + L"\\" + name);
      } while (FindNextFileW(search, &data));
      FindClose(search);
    }
  }
  RemoveDirectoryW(path.c_str());
}

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::wstring& tag) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    std::wstring base = temp;
    if (!base.empty() && base.back() == L'\\') base.pop_back();
    name_ = L"tx_" + tag + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(GetTickCount());
    root_ = base + L"\\" + name_;
    CreateDirectoryW(root_.c_str(), nullptr);
  }
  ~ScratchFolder() { RemoveTreeForTest(root_); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::wstring& Root() const { return root_; }
  // The folder's own name: unique, so it marks what this test scheduled.
  const std::wstring& Name() const { return name_; }
  std::wstring Path(const std::wstring& relative) const { return root_ + L"\\" + relative; }

  bool MakeDir(const std::wstring& relative) const { return CreateDirectoryW(Path(relative).c_str(), nullptr) != 0; }
  bool MakeFile(const std::wstring& relative, const std::string& content = "x") const {
    HANDLE file = CreateFileW(Path(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == content.size();
  }
  std::string ReadFile(const std::wstring& relative) const {
    HANDLE file = CreateFileW(Path(relative).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    char buffer[256];
    DWORD read = 0;
    ::ReadFile(file, buffer, sizeof(buffer), &read, nullptr);
    CloseHandle(file);
    return std::string(buffer, read);
  }
  bool Exists(const std::wstring& relative) const {
    return GetFileAttributesW(Path(relative).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

 private:
  std::wstring name_;
  std::wstring root_;
};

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
