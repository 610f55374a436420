#pragma once
// The program's description as the host hands it to the core: names, version, module,
// installation directory, switches and limits. Each member is a typed item that remembers
// whether anything assigned it a value; the core keeps its own copy and lends services a
// reference to it.

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/sync/templ.h"

namespace sdk {
namespace core {

// Base of every member of ProgramConfig.
class IProgramConfigItem : public utils::templ::IPolymorphic {
 public:
  IProgramConfigItem() = default;
  IProgramConfigItem(const IProgramConfigItem&) = default;
  IProgramConfigItem& operator=(const IProgramConfigItem&) = default;
  ~IProgramConfigItem() override;

  // True until a value is assigned.
  bool IsUnset() const { return unset != 0; }

  uint8_t unset = 1;
  uint8_t reserved = 0;  // always 0

 protected:
  void MarkAssigned() { unset = 0; }
};

class ProgramConfigItemString : public IProgramConfigItem {
 public:
  // A copy of the text.
  std::wstring Get() const { return value_; }
  void Set(const std::wstring& value) {
    value_ = value;
    MarkAssigned();
  }

 private:
  std::wstring value_;
};

// A module handle, held as a 64-bit number.
class ProgramConfigItemHModule : public IProgramConfigItem {
 public:
  HMODULE Get() const { return reinterpret_cast<HMODULE>(static_cast<intptr_t>(value_)); }
  int64_t Value() const { return value_; }
  void Set(HMODULE module) {
    value_ = static_cast<int64_t>(reinterpret_cast<intptr_t>(module));
    MarkAssigned();
  }

 private:
  int64_t value_ = 0;
};

class ProgramConfigItemInt : public IProgramConfigItem {
 public:
  int64_t Get() const { return value_; }
  void Set(int64_t value) {
    value_ = value;
    MarkAssigned();
  }

 private:
  int64_t value_ = 0;
};

class ProgramConfigItemBool : public IProgramConfigItem {
 public:
  bool Get() const { return value_; }
  void Set(bool value) {
    value_ = value;
    MarkAssigned();
  }

 private:
  bool value_ = false;
};

class ProgramConfigItemStringVector : public IProgramConfigItem {
 public:
  const std::vector<std::wstring>& Get() const { return value_; }
  void Set(const std::vector<std::wstring>& value) {
    value_ = value;
    MarkAssigned();
  }

 private:
  std::vector<std::wstring> value_;
};

// Two texts that travel together; not read by this library.
struct ProgramConfigStringPair {
  ProgramConfigItemString first;
  ProgramConfigItemString second;
};

// Where the program is installed and how the core treats that folder and the start-up entries.
struct ProgramConfigInstallation {
  ProgramConfigItemString directory;  // base of "config.ini", "Debug", "reports" and the scheduler
  ProgramConfigItemString reserved_text;
  ProgramConfigItemBool keep_installation_folder;  // the installation manager leaves the folder alone
  ProgramConfigItemBool no_startup_registration;   // the core skips its start-up registration
};

struct ProgramConfig {
  static constexpr int64_t kDefaultReportLimit = 25;

  // Every item unset and empty, then the defaults: module 0, every switch false, report limit 25,
  // reports loaded whole.
  ProgramConfig();

  ProgramConfigItemString program_name;
  ProgramConfigItemString service_name;  // the service whose start type start-up registration sets
  ProgramConfigStringPair name_pair;
  ProgramConfigItemString program_version;
  ProgramConfigItemString secondary_version;  // second software item tracked by the version check
  ProgramConfigItemString company;
  ProgramConfigItemString internal_name;   // product name for the version check and the updater
  ProgramConfigItemString secondary_name;  // name of that second software item
  ProgramConfigItemHModule module;         // the library's own module
  ProgramConfigItemString reserved_text;
  ProgramConfigInstallation installation;
  ProgramConfigItemStringVector allowed_types;  // passed on to the updater
  ProgramConfigItemBool updater_disabled;
  ProgramConfigItemBool reserved_switch;
  std::map<std::wstring, ProgramConfigStringPair> named_pairs;  // not read by this library
  ProgramConfigItemInt report_limit;  // most reports the report list keeps
  ProgramConfigItemBool report_load_whole;  // false: only the date from each report's file name
  ProgramConfigItemBool reserved_flag;
};

}  // namespace core
}  // namespace sdk
