#include "foundation/logging/crash_dumps.h"

#include "foundation/text/wide_text.h"
#include "system/registry/registry_key.h"

namespace utils {
namespace debug {

using containers::ByteBuffer;
using system::RegistryKey;

namespace {

const wchar_t* const kLocalDumpsValues[] = {L"DumpFolder", L"DumpCount", L"DumpType", L"CustomDumpFlags"};
// "Debugger" and "CrashDumpType" stay as written: the system has no other use for them.
const wchar_t* const kDrWatsonValues[] = {L"LogFilePath", L"CrashDumpFile"};

ByteBuffer DwordData(DWORD value) { return ByteBuffer(&value, sizeof(value)); }

}  // namespace

CrashDumpSettings::CrashDumpSettings(const CrashDumpPlaces& places) : places_(places) {}

std::wstring CrashDumpSettings::LocalDumpsPath() const { return places_.error_reporting + L"\\LocalDumps"; }

std::wstring CrashDumpSettings::ImageKeyPath(const std::wstring& image_name) const {
  return LocalDumpsPath() + L"\\" + image_name;
}

void CrashDumpSettings::Record(const std::wstring& image_name, bool vista_or_later) {
  if (saved_.recorded && EqualsNoCase(saved_.image_name, image_name) && saved_.vista_or_later == vista_or_later) {
    return;
  }
  // A registration for another image first gives the earlier one back.
  if (saved_.recorded) Restore();
  SavedState state;
  state.vista_or_later = vista_or_later;
  state.image_name = image_name;
  std::wstring key_path;
  if (vista_or_later) {
    RegistryKey parent(places_.root, LocalDumpsPath(), places_.view);
    state.parent_existed = parent.LastError() == 0;
    key_path = ImageKeyPath(image_name);
  } else {
    key_path = places_.dr_watson;
  }
  RegistryKey key(places_.root, key_path, places_.view);
  state.key_existed = key.LastError() == 0;
  const wchar_t* const* names = vista_or_later ? kLocalDumpsValues : kDrWatsonValues;
  const size_t count = vista_or_later ? 4 : 2;
  for (size_t i = 0; i < count; ++i) {
    SavedValue saved;
    saved.name = names[i];
    if (state.key_existed) {
      if (const system::RegistryValue* value = key.FindValue(saved.name)) {
        saved.present = true;
        saved.type = value->type;
        saved.data = value->data;
      }
    }
    state.values.push_back(saved);
  }
  state.recorded = true;
  saved_ = state;
}

void CrashDumpSettings::RegisterLocalDumps(const std::wstring& directory, const std::wstring& image_name) {
  RegistryKey reporting(places_.root, places_.error_reporting, places_.view);
  if (reporting.LastError() != 0) return;
  Record(image_name, true);
  reporting.CreateSubKey(L"LocalDumps\\" + image_name);
  RegistryKey key(places_.root, ImageKeyPath(image_name), places_.view);
  if (key.LastError() != 0) return;
  key.SetValue(L"DumpFolder", ByteBuffer(directory + std::wstring(1, L'\0'), false), REG_EXPAND_SZ);
  key.SetValue(L"DumpCount", DwordData(10), REG_DWORD);
  key.SetValue(L"DumpType", DwordData(2), REG_DWORD);
  key.SetValue(L"CustomDumpFlags", DwordData(0), REG_DWORD);
}

void CrashDumpSettings::RegisterDrWatson(const std::wstring& directory, const std::wstring& image_name) {
  RegistryKey ae_debug(places_.root, places_.ae_debug, places_.view);
  if (ae_debug.LastError() == 0) {
    ae_debug.SetValue(L"Debugger", ByteBuffer(std::wstring(L"drwtsn32 -p %ld -e %ld -g"), false), REG_SZ);
  }
  RegistryKey dr_watson(places_.root, places_.dr_watson, places_.view);
  if (dr_watson.LastError() != 0) return;
  Record(image_name, false);
  dr_watson.SetValue(L"LogFilePath", ByteBuffer(directory, false), REG_SZ);
  dr_watson.SetValue(L"CrashDumpFile", ByteBuffer(directory + L"\\" + image_name + L".dmp", false), REG_SZ);
  dr_watson.SetValue(L"CrashDumpType", DwordData(2), REG_DWORD);
}

void CrashDumpSettings::Register(const std::wstring& directory, const std::wstring& image_name,
                                 bool vista_or_later) {
  if (image_name.empty()) return;
  if (vista_or_later) {
    RegisterLocalDumps(directory, image_name);
  } else {
    RegisterDrWatson(directory, image_name);
  }
}

void CrashDumpSettings::RestoreValues(const std::wstring& key_path) {
  RegistryKey key(places_.root, key_path, places_.view);
  if (key.LastError() != 0) return;
  for (const SavedValue& saved : saved_.values) {
    if (saved.present) {
      const system::RegistryValue* now = key.FindValue(saved.name);
      if (now == nullptr || now->type != saved.type || now->data != saved.data) {
        key.SetValue(saved.name, saved.data, saved.type);
      }
    } else if (key.FindValue(saved.name) != nullptr) {
      key.DeleteValue(saved.name);
    }
  }
}

void CrashDumpSettings::Restore() {
  if (!saved_.recorded) return;
  if (!saved_.vista_or_later) {
    RestoreValues(places_.dr_watson);
  } else if (saved_.key_existed) {
    RestoreValues(ImageKeyPath(saved_.image_name));
  } else {
    // The key is the logger's own: it goes with everything below it.
    RegistryKey parent(places_.root, LocalDumpsPath(), places_.view);
    if (parent.LastError() == 0 && parent.FindSubKey(saved_.image_name) != nullptr) {
      parent.DeleteSubKey(saved_.image_name, true);
    }
    // So does LocalDumps when the logger created it and nothing else has been put there since.
    if (!saved_.parent_existed && parent.LastError() == 0 && parent.SubKeys().empty() && parent.Values().empty()) {
      RegistryKey reporting(places_.root, places_.error_reporting, places_.view);
      if (reporting.LastError() == 0 && reporting.FindSubKey(L"LocalDumps") != nullptr) {
        reporting.DeleteSubKey(L"LocalDumps", false);
      }
    }
  }
  saved_ = SavedState();
}

}  // namespace debug
}  // namespace utils
