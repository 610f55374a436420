#pragma once
// Fixtures of the configuration-store tests: a scratch product key under HKCU\Software, an
// independent scrambler, a capture of the logger's lines and a counter of bus events (scratch
// folders and raw file access are txtest's). Set-up and clean-up use plain system calls, not the
// code under test.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bus/event_subscriptions.h"
#include "foundation/buffer/byte_buffer.h"
#include "foundation/logging/debug.h"
#include "tests/support/test_files.h"

namespace store_test {

constexpr char kKeyText[] = "St0reTestKey20Chars9";

inline utils::containers::ByteBuffer TestKey() { return utils::containers::ByteBuffer(kKeyText, 20); }

// Byte i XOR key[i mod key length]; an empty key leaves the bytes as they are.
inline std::string Xor(const std::string& bytes, const std::string& key) {
  if (key.empty()) return bytes;
  std::string out(bytes);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
  return out;
}

inline std::string KeyString(const utils::containers::ByteBuffer& key) {
  return std::string(reinterpret_cast<const char*>(key.Data()), key.Size());
}

// HKCU\Software\<company>\<program> of a product of the test's own; removed with everything below
// the company key. The store never creates the key, so a test creates it unless it asks not to.
class ScratchProduct {
 public:
  static constexpr wchar_t kProgram[] = L"StoreTestProgram";

  explicit ScratchProduct(bool create = true) : company_(L"TarvexStoreTest_" + txtest::UniqueTag(L"co")) {
    if (create) Create();
  }
  ~ScratchProduct() {
    RegDeleteTreeW(HKEY_CURRENT_USER, CompanyKeyPath().c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, CompanyKeyPath().c_str());
  }
  ScratchProduct(const ScratchProduct&) = delete;
  ScratchProduct& operator=(const ScratchProduct&) = delete;

  const std::wstring& Company() const { return company_; }
  std::wstring CompanyKeyPath() const { return L"Software\\" + company_; }
  std::wstring KeyPath() const { return CompanyKeyPath() + L"\\" + kProgram; }

  bool Create() const { return CreateKey(KeyPath()); }
  static bool CreateKey(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
      return false;
    }
    RegCloseKey(key);
    return true;
  }
  static bool KeyExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
      return false;
    }
    RegCloseKey(key);
    return true;
  }

  // The data of a value of a key below HKCU, or "<missing>"; its type goes to *type.
  static std::string Value(const std::wstring& path, const wchar_t* name, DWORD* type = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
      return "<missing>";
    }
    DWORD value_type = 0;
    DWORD size = 0;
    std::string data = "<missing>";
    if (RegQueryValueExW(key, name, nullptr, &value_type, nullptr, &size) == ERROR_SUCCESS) {
      data.assign(size, '\0');
      if (RegQueryValueExW(key, name, nullptr, &value_type, reinterpret_cast<BYTE*>(&data[0]), &size) !=
          ERROR_SUCCESS) {
        data = "<missing>";
      } else {
        data.resize(size);
      }
    }
    RegCloseKey(key);
    if (type != nullptr) *type = value_type;
    return data;
  }

  std::string Backup(DWORD* type = nullptr) const { return Value(KeyPath(), L"ConfigBackup", type); }
  bool HasBackup() const { return Backup() != "<missing>"; }
  void DeleteBackupValue() const {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, KeyPath().c_str(), L"ConfigBackup");
  }
  bool SetBackup(const std::string& bytes) const {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, KeyPath().c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
      return false;
    }
    LONG result = RegSetValueExW(key, L"ConfigBackup", 0, REG_BINARY, reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size()));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
  }

 private:
  std::wstring company_;
};

// Points the process-wide logger at a file of the test's own, at level 3, for the fixture's life.
class LogCapture {
 public:
  explicit LogCapture(const std::wstring& path) : path_(path) {
    utils::debug::Debug& debug = utils::debug::Debug::Instance();
    saved_level_ = debug.GetLevel();
    debug.SetLogFile(path_);
    debug.SetLevel(utils::debug::kLogDebug);
  }
  ~LogCapture() {
    utils::debug::Debug& debug = utils::debug::Debug::Instance();
    debug.SetLogFile(L"");
    debug.SetLevel(saved_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const { return txtest::ReadBytes(path_, ""); }
  int Count(const std::string& part) const {
    std::string text = Text();
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
  }
  bool Has(const std::string& part) const { return Count(part) > 0; }
  void Clear() const { DeleteFileW(path_.c_str()); }

 private:
  std::wstring path_;
  int32_t saved_level_ = 0;
};

// Counts how often events were fired on a bus (it never answers them).
class EventCounter {
 public:
  EventCounter(const std::shared_ptr<sdk::core::EventSubscriptions>& bus, const std::wstring& name) : bus_(bus) {
    bus->Subscribe(name, this, &EventCounter::Handler, this, 100);
  }
  ~EventCounter() {
    if (auto bus = bus_.lock()) bus->UnsubscribeAll(this);
  }
  EventCounter(const EventCounter&) = delete;
  EventCounter& operator=(const EventCounter&) = delete;
  int Count() const { return count_; }

 private:
  static sdk::core::EventValue Handler(void* context, const sdk::core::EventValueList&) {
    ++static_cast<EventCounter*>(context)->count_;
    return sdk::core::EventValue();
  }
  std::weak_ptr<sdk::core::EventSubscriptions> bus_;
  int count_ = 0;
};

}  // namespace store_test
