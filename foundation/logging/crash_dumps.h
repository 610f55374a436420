#pragma once
// Crash-dump settings for the running executable while the logger runs: Windows Error Reporting
// local dumps (Vista and later) or Dr. Watson (older systems), pointed at the log folder.
//
// What the settings held before the first registration is recorded, and Restore puts exactly that
// back: a key or value that the administrator or another product had set survives the logger,
// and only what the logger added is removed. A key that cannot be opened skips the writes that
// depend on it; nothing is reported.

#include <windows.h>

#include <string>
#include <vector>

#include "foundation/buffer/byte_buffer.h"

namespace utils {
namespace debug {

// Where the settings live. The defaults are the system's keys in the 64-bit view of
// HKEY_LOCAL_MACHINE; tests point them at a scratch key.
struct CrashDumpPlaces {
  HKEY root = HKEY_LOCAL_MACHINE;
  REGSAM view = KEY_WOW64_64KEY;
  std::wstring error_reporting = L"SOFTWARE\\Microsoft\\Windows\\Windows Error Reporting";
  std::wstring ae_debug = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug";
  std::wstring dr_watson = L"SOFTWARE\\Microsoft\\DrWatson";
};

class CrashDumpSettings {
 public:
  explicit CrashDumpSettings(const CrashDumpPlaces& places = CrashDumpPlaces());
  CrashDumpSettings(const CrashDumpSettings&) = delete;
  CrashDumpSettings& operator=(const CrashDumpSettings&) = delete;

  // Points the dumps of the image at the directory. The state found by the first call (per
  // image) is the one Restore puts back; later calls only rewrite the values.
  void Register(const std::wstring& directory, const std::wstring& image_name, bool vista_or_later);
  // Puts the recorded state back and forgets it; nothing when nothing was registered.
  void Restore();

  bool IsRegistered() const { return saved_.recorded; }
  const CrashDumpPlaces& Places() const { return places_; }

 private:
  struct SavedValue {
    std::wstring name;
    bool present = false;
    DWORD type = REG_NONE;
    containers::ByteBuffer data;
  };
  struct SavedState {
    bool recorded = false;
    bool vista_or_later = true;
    std::wstring image_name;
    bool parent_existed = false;  // LocalDumps itself
    bool key_existed = false;     // LocalDumps\<image>, or the Dr. Watson key
    std::vector<SavedValue> values;
  };

  std::wstring LocalDumpsPath() const;
  std::wstring ImageKeyPath(const std::wstring& image_name) const;
  void Record(const std::wstring& image_name, bool vista_or_later);
  void RegisterLocalDumps(const std::wstring& directory, const std::wstring& image_name);
  void RegisterDrWatson(const std::wstring& directory, const std::wstring& image_name);
  void RestoreValues(const std::wstring& key_path);

  CrashDumpPlaces places_;
  SavedState saved_;
};

}  // namespace debug
}  // namespace utils
