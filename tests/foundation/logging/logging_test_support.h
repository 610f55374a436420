#pragma once
// Scratch folder and scratch registry key of one logger test, made and removed with plain system
// calls, and readers for what the logger left behind.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/logging/debug.h"
#include "tests/support/logger_places.h"
#include "tests/support/test_files.h"

namespace logging_test {

inline uint64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The lines of a log (UTF-8, CR LF), without a byte-order mark and without the line ends.
inline std::vector<std::string> ReadLines(const std::wstring& path) {
  std::string bytes = txtest::ReadBytes(path, "");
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
    unique_ = txtest::UniqueTag(L"TxLogger");
    const std::wstring temp = txtest::TempFolder();
    ASSERT_FALSE(temp.empty());
    root_ = temp + unique_;
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
    folder_ = root_ + L"\\Debug";
    key_ = L"Software\\" + unique_;
    ASSERT_TRUE(CreateKey(key_));
    places_ = txtest::ScratchLoggerPlaces(key_);
  }

  void TearDown() override {
    txtest::RemoveTree(root_);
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
