#include "core/config/sdk_config.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "foundation/encoding/xor_buffer.h"
#include "foundation/files/beside_file.h"
#include "foundation/files/file_functions.h"
#include "foundation/logging/debug.h"
#include "foundation/path/path_info.h"
#include "foundation/streams/file_stream.h"
#include "system/process/image_path.h"
#include "system/process/process_info.h"
#include "system/registry/registry_key.h"

namespace sdk {
namespace core {

using utils::containers::ByteBuffer;
using utils::debug::Debug;
using utils::system::ScopedLock;

namespace {

constexpr wchar_t kReadConfig[] = L"read_config";
constexpr wchar_t kReadConfigBool[] = L"read_config_bool";
constexpr wchar_t kWriteConfigBool[] = L"write_config_bool";
constexpr wchar_t kReadConfigNumber[] = L"read_config_number";
constexpr wchar_t kWriteConfigNumber[] = L"write_config_number";
constexpr wchar_t kReadConfigString[] = L"read_config_string";
constexpr wchar_t kWriteConfigString[] = L"write_config_string";
constexpr wchar_t kReadConfigStringVector[] = L"read_config_string_vector";
constexpr wchar_t kWriteConfigStringVector[] = L"write_config_string_vector";
constexpr wchar_t kOverrideReadConfig[] = L"override_read_config";
constexpr wchar_t kConfigChanged[] = L"config_changed";

// The store whose own write handler answered the innermost write event fired on this thread.
thread_local const SDKConfig* t_local_write_answer = nullptr;

void Scramble(ByteBuffer& bytes, const ByteBuffer& key) {
  if (bytes.Empty() || key.Empty()) return;
  uint32_t index = 0;
  utils::XorBuffer(bytes.Data(), bytes.Data(), bytes.Size(), key.Data(), static_cast<uint32_t>(key.Size()), &index);
}

// One character per byte; the document's text ends at the first NUL.
void SetTextFromBytes(ConfigData& data, const ByteBuffer& bytes) {
  data.SetAnsiText(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
}

bool FlushFileToDisk(const std::wstring& path, DWORD* error) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return false;
  }
  bool ok = FlushFileBuffers(file) != 0;
  if (!ok) *error = GetLastError();
  CloseHandle(file);
  return ok;
}

// Writes the bytes to a new file beside the target, which already carries the target's access
// list (or the product's) before the (possibly secret-bearing) contents land, and swaps it in.
// On any failure the target is as it was and the new file is gone. *crt_error gets the C runtime's error of a failed
// stream write, *win32_error the error of any other failed step.
bool ReplaceFileBytes(const std::wstring& path, const ByteBuffer& bytes, int* crt_error, DWORD* win32_error) {
  *crt_error = 0;
  *win32_error = 0;
  const std::wstring temporary = utils::filesystem::CreateBesideFile(path, win32_error);
  if (temporary.empty()) return false;
  errno = 0;
  bool ok = utils::filesystem::WriteFileBytes(temporary, bytes.Data(), static_cast<int64_t>(bytes.Size()), 0,
                                              utils::filesystem::kStreamUntranslated);
  if (!ok) *crt_error = errno != 0 ? errno : EIO;
  if (ok) ok = FlushFileToDisk(temporary, win32_error);
  if (ok && !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    *win32_error = GetLastError();
    ok = false;
  }
  if (!ok) DeleteFileW(temporary.c_str());
  return ok;
}

// The directory (with its trailing backslash) and base name of the running program.
void RunningProgramParts(std::wstring* directory, std::wstring* name) {
  utils::system::ProcessInfo current = utils::system::ProcessInfo::Current();
  std::wstring image = utils::system::GetProcessInfoPath(current);
  directory->clear();
  name->clear();
  if (image.empty()) return;
  utils::filesystem::PathInfo info(image, true);
  *directory = info.directory;
  *name = info.name;
}

SDKConfig* Store(void* context) { return static_cast<SDKConfig*>(context); }

}  // namespace

ByteBuffer ConfigurationKey() { return ByteBuffer(kConfigurationKeyText, sizeof(kConfigurationKeyText) - 1); }

SDKConfig::SDKConfig(const std::wstring& program_name, const std::wstring& company_name,
                     const std::wstring& file_path, const std::wstring& portable_path, const ByteBuffer& key,
                     bool read_only, const Bus& bus, bool no_backup)
    : key_(key),
      read_only_(read_only),
      portable_path_(portable_path),
      file_path_(file_path),
      program_name_(program_name),
      company_name_(company_name),
      bus_(bus),
      no_backup_(no_backup) {
  Init();
  file_less_ = GetPath().empty();
}

SDKConfig::~SDKConfig() {
  Bus bus = GetBus();
  if (bus) bus->UnsubscribeAll(this);
  // Handlers left on an earlier bus would otherwise reach a destroyed store.
  for (const std::weak_ptr<EventSubscriptions>& earlier : earlier_buses_) {
    Bus alive = earlier.lock();
    if (alive && alive != bus) alive->UnsubscribeAll(this);
  }
}

SDKConfig::Bus SDKConfig::GetBus() const { return std::atomic_load(&bus_); }

EventValue SDKConfig::FireOnBus(const std::wstring& name, const EventValueList& arguments) {
  Bus bus = GetBus();
  if (!bus) return EventValue();
  return bus->Fire(name, arguments);
}

void SDKConfig::LoadDefaults() {
  defaults_.Clear();
  ConfigTreeNode config;
  config.AddItem(L"version", EventValue(L"2.0.0"));

  config.AddChild(L"info").AddItem(L"program_name", EventValue(program_name_));

  ConfigTreeNode& status = config.AddChild(L"status");
  status.AddItem(L"eula_accepted", EventValue(false));
  status.AddItem(L"last_eula_hash", EventValue(L""));
  status.AddItem(L"thanks_page_shown", EventValue(false));

  ConfigTreeNode& network = config.AddChild(L"network");
  network.AddItem(L"proxy_url", EventValue(L""));
  network.AddItem(L"proxy_user", EventValue(L""));
  network.AddItem(L"proxy_password", EventValue(L""));
  network.AddItem(L"web_agent_enable", EventValue(false));
  network.AddItem(L"web_agent_server_url", EventValue(L""));
  network.AddItem(L"web_agent_token", EventValue(L""));

  ConfigTreeNode& settings = config.AddChild(L"settings");
  settings.AddItem(L"language", EventValue(static_cast<int64_t>(GetThreadLocale())));
  settings.AddItem(L"theme", EventValue(L"clear"));
  settings.AddItem(L"telemetry", EventValue(true));
  settings.AddItem(L"auto_start", EventValue(false));
  settings.AddItem(L"has_reviewed", EventValue(false));
  settings.AddItem(L"auto_update", EventValue(true));
  settings.AddItem(L"shell_extension", EventValue(true));
  settings.AddItem(L"rebrand_program_name", EventValue(L""));
  settings.AddItem(L"rebrand_company_name", EventValue(L""));
  settings.AddItem(L"orvane_cache_enable", EventValue(false));
  settings.AddItem(L"orvane_cache_directory", EventValue(L""));
  settings.AddItem(L"notifications_enable", EventValue(true));

  defaults_.children[L"config"] = config;
}

bool SDKConfig::CreateBlank(SDKConfig*& store, bool read_only, const ByteBuffer& key) {
  SDKConfig* blank = new (std::nothrow) SDKConfig(program_name_, company_name_, utils::filesystem::MakeTempFileName(),
                                                  std::wstring(), key, read_only, Bus(), true);
  if (blank == nullptr) return false;
  blank->LoadDefaults();
  blank->Read(true);
  // The referenced store may be this one: nothing of it is touched after the delete.
  SDKConfig* old = store;
  store = blank;
  delete old;
  return true;
}

void SDKConfig::Init() {
  std::wstring directory;
  std::wstring name;
  RunningProgramParts(&directory, &name);
  // Without the program's directory the candidates would name files in the current directory.
  if (!directory.empty()) {
    std::wstring first = directory + kPortableFileName;
    std::wstring second = name.empty() ? std::wstring() : directory + utils::ToLower(name) + L".ini";
    if (!utils::filesystem::FileExists(portable_path_) && utils::filesystem::FileExists(first)) {
      portable_path_ = first;
    }
    if (!utils::filesystem::FileExists(portable_path_) && !second.empty() && utils::filesystem::FileExists(second)) {
      portable_path_ = second;
    }
  }
  portable_ = !portable_path_.empty() && utils::filesystem::FileExists(portable_path_);
  if (portable_) Debug::Instance().Log(utils::debug::kLogInfo, L"[SDKConfig::Init] Is portable = TRUE");
  RegisterBusHandlers();
}

std::wstring SDKConfig::GetPath() const { return portable_ ? portable_path_ : file_path_; }

void SDKConfig::AttachEvents(const Bus& bus) {
  Bus previous = GetBus();
  if (previous && previous != bus) earlier_buses_.push_back(previous);
  std::atomic_store(&bus_, bus);
  RegisterBusHandlers();
}

void SDKConfig::RegisterBusHandlers() {
  Bus bus = GetBus();
  if (!bus) return;
  bus->Subscribe(kReadConfig, this, &SDKConfig::OnReadConfig, this, kHandlerPriority);
  bus->Subscribe(kReadConfigBool, this, &SDKConfig::OnReadConfigBool, this, kHandlerPriority);
  bus->Subscribe(kWriteConfigBool, this, &SDKConfig::OnWriteConfigBool, this, kHandlerPriority);
  bus->Subscribe(kReadConfigNumber, this, &SDKConfig::OnReadConfigNumber, this, kHandlerPriority);
  bus->Subscribe(kWriteConfigNumber, this, &SDKConfig::OnWriteConfigNumber, this, kHandlerPriority);
  bus->Subscribe(kReadConfigString, this, &SDKConfig::OnReadConfigString, this, kHandlerPriority);
  bus->Subscribe(kWriteConfigString, this, &SDKConfig::OnWriteConfigString, this, kHandlerPriority);
  bus->Subscribe(kReadConfigStringVector, this, &SDKConfig::OnReadConfigStringVector, this, kHandlerPriority);
  bus->Subscribe(kWriteConfigStringVector, this, &SDKConfig::OnWriteConfigStringVector, this, kHandlerPriority);
}

bool SDKConfig::Read(bool silent) {
  std::wstring override_text;
  if (GetBus()) override_text = FireOnBus(kOverrideReadConfig, EventValueList()).text;

  bool restored = false;
  {
    // Other threads read through the data's lock: they see the old document or the new one,
    // never the defaults alone while a backup is still being loaded.
    ScopedLock lock(data_.GetLock());
    if (!override_text.empty()) {
      data_.SetDefaultTree(defaults_);
      data_.SetText(override_text);
    } else if (file_less_) {
      data_.SetDefaultTree(defaults_);
    } else {
      ByteBuffer bytes = utils::filesystem::ReadFileBytes(GetPath(), 0, -1);
      Scramble(bytes, key_);
      Debug::Instance().Log(utils::debug::kLogDebug, L"[SDKConfig] Reading config: %d bytes",
                            static_cast<int>(bytes.Size()));
      data_.SetDefaultTree(defaults_);
      SetTextFromBytes(data_, bytes);
    }

    bool loaded = data_.Unserialize(file_less_);
    if (!loaded && override_text.empty() && !file_less_ && !no_backup_) {
      Debug::Instance().Log(utils::debug::kLogCritical,
                            L"[SDKConfig] Unable to unserialize existing config (or empty), searching backup...");
      ByteBuffer bytes = ReadBackup();
      Scramble(bytes, key_);
      if (bytes.Empty()) {
        Debug::Instance().Log(utils::debug::kLogCritical, L"[SDKConfig] No backup found, starting with empty config");
      } else {
        Debug::Instance().Log(utils::debug::kLogInfo, L"[SDKConfig] Backup found, loading: %d bytes",
                              static_cast<int>(bytes.Size()));
        data_.SetDefaultTree(defaults_);
        SetTextFromBytes(data_, bytes);
        restored = data_.Unserialize(false);
        // A copy that does not load either (damaged, or scrambled with another key) is not
        // written over the file and over itself: both stay for a reader that can load them.
        if (!restored) {
          Debug::Instance().Log(utils::debug::kLogCritical,
                                L"[SDKConfig] Backup cannot be loaded, starting with empty config");
        }
      }
    }
  }
  if (restored) Write(silent);
  return true;
}

bool SDKConfig::Write(bool silent) {
  if (read_only_) return true;
  bool result = true;
  std::wstring path = GetPath();
  if (!portable_ && !file_less_) {
    std::wstring text;
    bool serialized = false;
    {
      ScopedLock lock(data_.GetLock());
      serialized = data_.Serialize();
      if (serialized) text = data_.GetText();
    }
    ByteBuffer bytes;
    if (serialized) bytes = ByteBuffer::FromString(utils::WideToAnsi(text), true);
    Debug::Instance().Log(utils::debug::kLogDebug, L"[SDKConfig] Writing config: %d bytes",
                          static_cast<int>(bytes.Size()));
    if (bytes.Empty()) {
      // No text to save (the document could not be written out, or is too large for a buffer):
      // an empty file would lose the configuration, so the file and backup stay as they are.
      Debug::Instance().Log(utils::debug::kLogCritical, L"[SDKConfig] Unable to serialize config, nothing written.");
      result = false;
    } else {
      Scramble(bytes, key_);
      int crt_error = 0;
      DWORD win32_error = 0;
      result = ReplaceFileBytes(path, bytes, &crt_error, &win32_error);
      if (result) {
        if (!no_backup_) WriteBackup(bytes);
      } else if (crt_error != 0) {
        Debug::Instance().Log(utils::debug::kLogCritical, L"[SDKConfig] Unable to write config [%d].", crt_error);
      } else {
        Debug::Instance().Log(utils::debug::kLogCritical, L"[SDKConfig] Unable to replace config [%lu].",
                              static_cast<unsigned long>(win32_error));
      }
    }
  }
  if (!path.empty()) utils::filesystem::ResetFileDacl(path);
  if (!silent && GetBus()) FireOnBus(kConfigChanged, EventValueList());
  return result;
}

bool SDKConfig::GetBool(const std::wstring& path) { return data_.GetBool(path); }
int64_t SDKConfig::GetNumber(const std::wstring& path) { return data_.GetNumber(path); }
std::wstring SDKConfig::GetString(const std::wstring& path) { return data_.GetString(path); }
utils::StringList SDKConfig::GetStringList(const std::wstring& path) { return data_.GetStringList(path); }

bool SDKConfig::OfferWrite(const wchar_t* event, const EventValueList& arguments) {
  if (!GetBus()) return false;
  // Who answers is recorded per thread; the outer record survives a nested write.
  const SDKConfig* outer = t_local_write_answer;
  t_local_write_answer = nullptr;
  EventValue answer = FireOnBus(event, arguments);
  bool answered_here = t_local_write_answer == this;
  t_local_write_answer = outer;
  if (answer.type != kEventValueBool || !answer.flag) return false;
  // Another subscriber took the write: load what it saved. A read-only store reloads its
  // unchanged file even when its own handler took the write, so what is read afterwards is what
  // the file holds. A writable store whose own handler took it has the value set and saved
  // already; a reload would drop it whenever the save failed (or an override answers the read).
  if (!answered_here || read_only_) Read(true);
  return true;
}

bool SDKConfig::SetBool(const std::wstring& path, bool value, bool save, bool local_only) {
  if (!local_only && OfferWrite(kWriteConfigBool, EventValueList{EventValue(path), EventValue(value)})) return true;
  bool ok = data_.SetBool(path, value);
  if (ok && save) Write(false);
  return ok;
}

bool SDKConfig::SetNumber(const std::wstring& path, int64_t value, bool save, bool local_only) {
  if (!local_only && OfferWrite(kWriteConfigNumber, EventValueList{EventValue(path), EventValue(value)})) return true;
  bool ok = data_.SetNumber(path, value);
  if (ok && save) Write(false);
  return ok;
}

bool SDKConfig::SetString(const std::wstring& path, const std::wstring& value, bool save, bool local_only) {
  if (!local_only && OfferWrite(kWriteConfigString, EventValueList{EventValue(path), EventValue(value)})) return true;
  bool ok = data_.SetString(path, value);
  if (ok && save) Write(false);
  return ok;
}

bool SDKConfig::SetStringList(const std::wstring& path, const utils::StringList& value, bool save,
                              bool local_only) {
  if (!local_only &&
      OfferWrite(kWriteConfigStringVector, EventValueList{EventValue(path), EventValue(value)})) {
    return true;
  }
  bool ok = data_.SetStringList(path, value);
  if (ok && save) Write(false);
  return ok;
}

std::wstring SDKConfig::GetBackupKeyPath() const { return L"Software\\" + company_name_ + L"\\" + program_name_; }

bool SDKConfig::HasBackupKeyNames() const { return !company_name_.empty() && !program_name_.empty(); }

ByteBuffer SDKConfig::ReadBackup() {
  if (!HasBackupKeyNames()) return ByteBuffer();
  utils::system::RegistryKey key(HKEY_CURRENT_USER, GetBackupKeyPath(), KEY_WOW64_64KEY);
  if (key.LastError() != 0) return ByteBuffer();
  return key.GetValue(kBackupValueName);
}

bool SDKConfig::WriteBackup(const ByteBuffer& bytes) {
  // An empty copy would replace a good one with nothing; a read-only store writes no copy.
  if (bytes.Empty() || read_only_ || !HasBackupKeyNames()) return false;
  utils::system::RegistryKey key(HKEY_CURRENT_USER, GetBackupKeyPath(), KEY_WOW64_64KEY);
  if (key.LastError() != 0) return false;
  // Both calls read the key again and fail when the value does not read back as written.
  bool ok = key.FindValue(kBackupValueName) != nullptr ? key.ModifyValue(kBackupValueName, bytes, REG_BINARY)
                                                       : key.SetValue(kBackupValueName, bytes, REG_BINARY);
  if (!ok) {
    Debug::Instance().Log(utils::debug::kLogCritical, L"[SDKConfig] Unable to write config backup [%ld].",
                          static_cast<long>(key.LastError()));
  }
  return ok;
}

bool SDKConfig::DeleteBackup() {
  if (!HasBackupKeyNames()) return true;
  utils::system::RegistryKey key(HKEY_CURRENT_USER, GetBackupKeyPath(), KEY_WOW64_64KEY);
  if (key.LastError() != 0) return true;
  if (key.FindValue(kBackupValueName) == nullptr) return true;
  if (read_only_) return false;
  return key.DeleteValue(kBackupValueName);
}

std::wstring SDKConfig::GetProxyUrl() { return GetString(L"/config/network/proxy_url"); }
std::wstring SDKConfig::GetProxyUser() { return GetString(L"/config/network/proxy_user"); }
std::wstring SDKConfig::GetProxyPassword() { return GetString(L"/config/network/proxy_password"); }
bool SDKConfig::GetAutoStart() { return GetBool(L"/config/settings/auto_start"); }
std::wstring SDKConfig::GetVirusTotalUploadChoice() {
  return GetString(L"/config/settings/scanner/virus_total_upload_choice");
}
std::wstring SDKConfig::GetWebAgentServerUrl() { return GetString(L"/config/network/web_agent_server_url"); }
std::wstring SDKConfig::GetWebAgentToken() { return GetString(L"/config/network/web_agent_token"); }
bool SDKConfig::SetEulaAccepted(bool value) { return SetBool(L"/config/status/eula_accepted", value, true, false); }

// Bus handlers. A typed read takes exactly one argument and a write exactly two; the value is the
// member of the expected type, whatever the argument's tag.

EventValue SDKConfig::OnReadConfig(void* context, const EventValueList&) {
  if (context == nullptr) return EventValue();
  return EventValue(Store(context)->data_.GetText());
}

EventValue SDKConfig::OnReadConfigBool(void* context, const EventValueList& arguments) {
  if (context == nullptr || arguments.size() != 1) return EventValue();
  return EventValue(Store(context)->GetBool(arguments[0].text));
}

EventValue SDKConfig::OnWriteConfigBool(void* context, const EventValueList& arguments) {
  if (context == nullptr || arguments.size() != 2) return EventValue();
  SDKConfig* store = Store(context);
  bool ok = store->SetBool(arguments[0].text, arguments[1].flag, true, true);
  t_local_write_answer = store;
  return EventValue(ok);
}

EventValue SDKConfig::OnReadConfigNumber(void* context, const EventValueList& arguments) {
  if (context == nullptr || arguments.size() != 1) return EventValue();
  return EventValue(Store(context)->GetNumber(arguments[0].text));
}

EventValue SDKConfig::OnWriteConfigNumber(void* context, const EventValueList& arguments) {
  if (context == nullptr || arguments.size() != 2) return EventValue();
  SDKConfig* store = Store(context);
  bool ok = store->SetNumber(arguments[0].text, arguments[1].integer, true, true);
  t_local_write_answer = store;
  return EventValue(ok);
}

EventValue SDKConfig::OnReadConfigString(void* context, const EventValueList& arguments) {
  if (context == nullptr || arguments.size() != 1) return EventValue();
  return EventValue(Store(context)->GetString(arguments[0].text));
}

EventValue SDKConfig::OnWriteConfigString(void* context, const EventValueList& arguments) {
  if (context == nullptr || arguments.size() != 2) return EventValue();
  SDKConfig* store = Store(context);
  bool ok = store->SetString(arguments[0].text, arguments[1].text, true, true);
  t_local_write_answer = store;
  return EventValue(ok);
}

EventValue SDKConfig::OnReadConfigStringVector(void* context, const EventValueList& arguments) {
  if (context == nullptr || arguments.size() != 1) return EventValue();
  return EventValue(Store(context)->GetStringList(arguments[0].text));
}

EventValue SDKConfig::OnWriteConfigStringVector(void* context, const EventValueList& arguments) {
  if (context == nullptr || arguments.size() != 2) return EventValue();
  SDKConfig* store = Store(context);
  bool ok = store->SetStringList(arguments[0].text, arguments[1].texts, true, true);
  t_local_write_answer = store;
  return EventValue(ok);
}

}  // namespace core
}  // namespace sdk
