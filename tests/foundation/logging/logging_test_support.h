#pragma once
// Scratch folder and scratch registry key of one logger test, made and removed with plain system
// calls, and readers for what the logger left behind.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/logging/debug.h"

namespace logging_test {

inline std::wstring UniqueName(const wchar_t* stem) {
  static LONG counter = 0;
  wchar_t text[128];
  swprintf(text, 128, L"%ls_%lu_%lu_%ld", stem, GetCurrentProcessId(), GetTickCount(),
           InterlockedIncrement(&counter));
  return text;
}

// Removes a tree the test made (it holds no links).
inline void RemoveTree(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  SetFileAttributesW(path.c_str(), (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FILE_ATTRIBUTE_DIRECTORY
                                                                           : FILE_ATTRIBUTE_NORMAL);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DeleteFileW(path.c_str());
    return;
  }
  WIN32_FIND_DATAW entry = {};
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

inline bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
inline bool IsDirectory(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

inline uint64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

inline std::string ReadBytes(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string bytes;
  char chunk[65536];
  DWORD read = 0;
  while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0) bytes.append(chunk, read);
  CloseHandle(file);
  return bytes;
}

inline bool WriteBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(file);
  return ok;
}

// Makes the file exactly `size` bytes long (zeros).
inline bool PresizeFile(const std::wstring& path, uint64_t size) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(size);
  const bool ok = SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  CloseHandle(file);
  return ok;
}

// The lines of a log (UTF-8, CR LF), without a byte-order mark and without the line ends.
inline std::vector<std::string> ReadLines(const std::wstring& path) {
  std::string bytes = ReadBytes(path);
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(bytes.substr(start));
      break;
    }
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The message part of a line: what follows the level name's tab.
inline std::string MessageOf(const std::string& line) {
  size_t tab = line.find('\t');
  return tab == std::string::npos ? std::string() : line.substr(tab + 1);
}

inline bool ReadValue(const std::wstring& key_path, const std::wstring& name, DWORD* type, std::vector<BYTE>* data) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  LONG result = RegQueryValueExW(key, name.c_str(), nullptr, type, nullptr, &size);
  if (result == ERROR_SUCCESS) {
    data->assign(size, 0);
    result = RegQueryValueExW(key, name.c_str(), nullptr, type, size ? data->data() : nullptr, &size);
    data->resize(size);
  }
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

inline bool KeyExists(const std::wstring& key_path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

inline bool SetValue(const std::wstring& key_path, const std::wstring& name, DWORD type, const void* data,
                     DWORD size) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  const bool ok = RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

inline bool SetText(const std::wstring& key_path, const std::wstring& name, DWORD type, const std::wstring& text) {
  return SetValue(key_path, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

inline bool SetDword(const std::wstring& key_path, const std::wstring& name, DWORD value) {
  return SetValue(key_path, name, REG_DWORD, &value, sizeof(value));
}

inline bool CreateKey(const std::wstring& key_path) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

inline std::wstring TextOf(const std::vector<BYTE>& data) {
  std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

inline DWORD DwordOf(const std::vector<BYTE>& data) {
  DWORD value = 0;
  if (data.size() >= sizeof(value)) memcpy(&value, data.data(), sizeof(value));
  return value;
}

// A scratch folder below the temporary folder and a scratch key below HKCU\Software, with the
// logger's registry places pointed into the key.
class LoggerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    unique_ = UniqueName(L"TxLogger");
    wchar_t temp[MAX_PATH + 1] = {};
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    root_ = std::wstring(temp) + unique_;
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
    folder_ = root_ + L"\\Debug";
    key_ = L"Software\\" + unique_;
    ASSERT_TRUE(CreateKey(key_));
    places_.product_root = HKEY_CURRENT_USER;
    places_.product_key = key_ + L"\\Product";
    places_.crash_dumps.root = HKEY_CURRENT_USER;
    places_.crash_dumps.error_reporting = key_ + L"\\WER";
    places_.crash_dumps.ae_debug = key_ + L"\\AeDebug";
    places_.crash_dumps.dr_watson = key_ + L"\\DrWatson";
  }

  void TearDown() override {
    RemoveTree(root_);
    RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, key_.c_str());
  }

  std::wstring LogPath(const std::wstring& name) const { return folder_ + L"\\" + name + L"_debug.log"; }
  std::wstring BackupPath(const std::wstring& name) const { return folder_ + L"\\" + name + L"_debug.bak.log"; }

  std::wstring unique_;
  std::wstring root_;
  std::wstring folder_;
  std::wstring key_;
  utils::debug::LoggerPlaces places_;
};

}  // namespace logging_test
