#pragma once
// The configuration store: the configuration document kept in one scrambled file and one copy in
// the registry, answering configuration requests on the named-event bus.
//
// - The file is the document as JSON text, 8-bit (code units above U+00FF become "?"), each byte
//   XOR-ed with a repeating key from index 0; no header, no terminator. It lies at the creator's
//   path, or, in portable mode, beside the running program ("tx_config.ini" or "<exe name>.ini"),
//   and a portable file is never written.
// - The registry copy is the value "ConfigBackup" (REG_BINARY, the file's bytes as last written)
//   of HKCU\Software\<company>\<program> (64-bit view). The store never creates that key; without
//   it there is no backup. The copy is read when the file cannot be loaded.
// - Values are addressed by slash-joined paths below "/config" ("/config/settings/auto_start").
//   Typed getters fall back to false, 0, "" or an empty list; typed setters offer the write on
//   the bus first, so that another subscriber can take it over.
// - A read-only store changes values in memory only: it never writes its file, the registry copy
//   or the file's access list, and fires no "config_changed".
//
// A file is never rewritten in place: the new bytes go to a file beside it, which then replaces
// it, so a failed save leaves the old file whole. Nothing here throws; failures are logged.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/bus/event_subscriptions.h"
#include "core/config/config_data.h"
#include "foundation/buffer/byte_buffer.h"
#include "foundation/sync/templ.h"
#include "foundation/text/wide_text.h"

// The key that scrambles the configuration file and its registry copy: exactly 20 letters or
// digits, one byte each. It is a build setting: a release build passes its own value
// (-DTX_CONFIGURATION_KEY="..."). Every program that shares a file and its backup must use the
// same value; another value only makes existing files and backups read as damaged (the defaults
// apply). The key is never logged.
#ifndef TX_CONFIGURATION_KEY
#define TX_CONFIGURATION_KEY "Tx4CfgK7q2Wm9Rb3Zp6L"
#endif

namespace sdk {
namespace core {

namespace detail {
constexpr bool IsConfigurationKeyForm(const char* text, int length) {
  if (length != 20) return false;
  for (int i = 0; i < length; ++i) {
    char c = text[i];
    bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alphanumeric) return false;
  }
  return true;
}
}  // namespace detail

constexpr char kConfigurationKeyText[] = TX_CONFIGURATION_KEY;
static_assert(detail::IsConfigurationKeyForm(kConfigurationKeyText, sizeof(kConfigurationKeyText) - 1),
              "TX_CONFIGURATION_KEY must be 20 letters or digits");

// The scrambling key as the stores take it: 20 bytes, no terminator.
utils::containers::ByteBuffer ConfigurationKey();

class SDKConfig : public utils::templ::IPolymorphic {
 public:
  using Bus = std::shared_ptr<EventSubscriptions>;

  static constexpr int32_t kHandlerPriority = 10;
  static constexpr wchar_t kBackupValueName[] = L"ConfigBackup";
  static constexpr wchar_t kPortableFileName[] = L"tx_config.ini";

  // Sets the fields, decides portable mode and subscribes the bus handlers. Neither builds the
  // defaults nor reads: the creator calls LoadDefaults() and then Read().
  SDKConfig(const std::wstring& program_name, const std::wstring& company_name, const std::wstring& file_path,
            const std::wstring& portable_path, const utils::containers::ByteBuffer& key, bool read_only,
            const Bus& bus, bool no_backup = false);
  // Removes the store's subscriptions from its bus and from every earlier bus still alive.
  ~SDKConfig() override;

  SDKConfig(const SDKConfig&) = delete;
  SDKConfig& operator=(const SDKConfig&) = delete;

  // The default tree: the common keys under "config".
  virtual void LoadDefaults();
  // Replaces the referenced store (destroying it) by a new blank store of the same class on a
  // fresh temporary file name, with no bus and no backup. False, with the store unchanged, when
  // the new store cannot be made.
  virtual bool CreateBlank(SDKConfig*& store, bool read_only, const utils::containers::ByteBuffer& key);

  // Portable detection, then the bus handlers.
  void Init();
  // The portable path in portable mode, else the file path.
  std::wstring GetPath() const;
  // Moves the store onto this bus and subscribes its handlers there.
  void AttachEvents(const Bus& bus);
  void RegisterBusHandlers();

  // Loads the configuration: an override answered on the bus, else the file, else the registry
  // copy; the defaults fill what is missing. Always true. Silent: a rewrite after a restore from
  // the registry copy fires no "config_changed".
  bool Read(bool silent);
  // Saves the configuration to the file and, after a successful save, to the registry copy;
  // fires "config_changed" unless silent. True at once for a read-only store; nothing is saved in
  // portable or file-less mode. False when the file could not be replaced or there was no text to
  // save; the old file and backup then stay as they were.
  bool Write(bool silent);

  bool GetBool(const std::wstring& path);
  int64_t GetNumber(const std::wstring& path);
  std::wstring GetString(const std::wstring& path);
  utils::StringList GetStringList(const std::wstring& path);

  // Unless local_only, the write is offered on the bus first; an answer of true means it was
  // taken. Otherwise the value is set in the document and, with save, the store is written. The
  // answer is whether the value was set (a failed save is logged, not reported here).
  bool SetBool(const std::wstring& path, bool value, bool save = true, bool local_only = false);
  bool SetNumber(const std::wstring& path, int64_t value, bool save = true, bool local_only = false);
  bool SetString(const std::wstring& path, const std::wstring& value, bool save = true, bool local_only = false);
  bool SetStringList(const std::wstring& path, const utils::StringList& value, bool save = true,
                     bool local_only = false);

  // The registry copy. Without the product key: read gives an empty buffer, write false and
  // delete true. Write refuses empty data (false, the value is left as it is) and is false when
  // the value does not read back as written. A read-only store neither writes nor deletes it
  // (false; deleting a copy that is not there is true).
  utils::containers::ByteBuffer ReadBackup();
  bool WriteBackup(const utils::containers::ByteBuffer& bytes);
  bool DeleteBackup();

  // Typed accessors of the common keys.
  std::wstring GetProxyUrl();
  std::wstring GetProxyUser();
  std::wstring GetProxyPassword();
  bool GetAutoStart();
  std::wstring GetVirusTotalUploadChoice();
  std::wstring GetWebAgentServerUrl();
  std::wstring GetWebAgentToken();
  // Saved, and offered on the bus first.
  bool SetEulaAccepted(bool value);

  // The core changes the paths of a store it built itself and then calls Init() again;
  // file-less keeps the value it had at construction.
  void SetFilePath(const std::wstring& path) { file_path_ = path; }
  void SetPortablePath(const std::wstring& path) { portable_path_ = path; }
  const std::wstring& GetFilePath() const { return file_path_; }
  const std::wstring& GetPortablePath() const { return portable_path_; }
  const std::wstring& GetProgramName() const { return program_name_; }
  const std::wstring& GetCompanyName() const { return company_name_; }
  bool IsPortable() const { return portable_; }
  bool IsReadOnly() const { return read_only_; }
  bool IsFileLess() const { return file_less_; }
  bool HasNoBackup() const { return no_backup_; }
  Bus GetBus() const;
  // "Software\<company>\<program>" below HKEY_CURRENT_USER.
  std::wstring GetBackupKeyPath() const;

  ConfigData& GetData() { return data_; }
  const ConfigTreeNode& GetDefaultTree() const { return defaults_; }

 protected:
  ConfigTreeNode& DefaultTree() { return defaults_; }

 private:
  // Whether the registry copy may be touched at all: both names are needed to name the key.
  bool HasBackupKeyNames() const;
  // Offers a setter's write on the bus; true when a subscriber answered true (took it).
  bool OfferWrite(const wchar_t* event, const EventValueList& arguments);
  EventValue FireOnBus(const std::wstring& name, const EventValueList& arguments);

  static EventValue OnReadConfig(void* context, const EventValueList& arguments);
  static EventValue OnReadConfigBool(void* context, const EventValueList& arguments);
  static EventValue OnWriteConfigBool(void* context, const EventValueList& arguments);
  static EventValue OnReadConfigNumber(void* context, const EventValueList& arguments);
  static EventValue OnWriteConfigNumber(void* context, const EventValueList& arguments);
  static EventValue OnReadConfigString(void* context, const EventValueList& arguments);
  static EventValue OnWriteConfigString(void* context, const EventValueList& arguments);
  static EventValue OnReadConfigStringVector(void* context, const EventValueList& arguments);
  static EventValue OnWriteConfigStringVector(void* context, const EventValueList& arguments);

  ConfigTreeNode defaults_;
  ConfigData data_;
  utils::containers::ByteBuffer key_;
  bool portable_ = false;
  bool read_only_ = false;
  std::wstring portable_path_;
  std::wstring file_path_;
  std::wstring program_name_;
  std::wstring company_name_;
  Bus bus_;
  bool file_less_ = false;
  bool no_backup_ = false;
  // Buses the store was subscribed on before AttachEvents moved it; cleaned at destruction.
  std::vector<std::weak_ptr<EventSubscriptions>> earlier_buses_;
};

}  // namespace core
}  // namespace sdk
