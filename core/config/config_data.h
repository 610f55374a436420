#pragma once
// The in-memory configuration: a JSON document, the text it was read from or last written as,
// and an index from configuration paths ("/config/settings/auto_start") to the members that hold
// them. The tree of default keys is both the schema and the defaults: only keys the tree names
// are reachable by path, missing ones are created with their default, and a member whose JSON
// type does not fit its default is replaced by the default. Members the tree does not name stay.

#include <map>
#include <string>

#include "core/bus/event_value.h"
#include "foundation/json/json.h"
#include "foundation/sync/synchronization.h"
#include "foundation/sync/templ.h"
#include "foundation/text/wide_text.h"

namespace sdk {
namespace core {

// One key of the default tree. The tag of the default fixes the key's JSON type: text (string),
// 64-bit integer (number), boolean (true/false), list of texts (array of strings). Items of any
// other tag are skipped by the default walk and get no path.
struct ConfigTreeItem {
  ConfigTreeItem() = default;
  ConfigTreeItem(const std::wstring& item_name, const EventValue& default_value)
      : name(item_name), value(default_value) {}

  std::wstring name;
  EventValue value;
};

// One JSON object of the default tree: named objects below it and the keys it holds. A node is
// identified by the key under which its parent holds it; its own name stays empty.
class ConfigTreeNode {
 public:
  ConfigTreeNode() = default;

  // Adds the key, or replaces its default when it exists.
  void AddItem(const std::wstring& key, const EventValue& default_value);
  // The child of that name, created empty when missing.
  ConfigTreeNode& AddChild(const std::wstring& child_name);
  // Removes every child and item.
  void Clear();

  std::wstring name;
  std::map<std::wstring, ConfigTreeNode> children;
  std::map<std::wstring, ConfigTreeItem> items;
};

// Where a path lives in the document. Booleans and lists are replaced on every write, so they
// are found again through their parent and key; numbers and texts are changed in place and are
// held by their member alone (parent null, key empty).
struct ConfigPathEntry {
  json_t* parent = nullptr;
  json_t* member = nullptr;
  std::wstring key;
};

class ConfigData : public utils::templ::INonCopyable {
 public:
  ConfigData();
  ~ConfigData() override;

  void SetDefaultTree(const ConfigTreeNode& node);
  void SetText(const std::wstring& text);
  // The text as 8-bit text, one code unit per byte (the form of the stored file), up to its
  // first NUL. It is kept as it is and parsed from that form; GetText widens it when asked.
  void SetAnsiText(const char* text, size_t size);
  void SetAnsiText(const std::string& text) { SetAnsiText(text.data(), text.size()); }
  std::wstring GetText();

  // Loads the document from the text, checks it against the defaults and rebuilds the index.
  // True only when a non-empty text parsed to an object; otherwise the document is the defaults
  // alone. With keep_if_empty an empty text after an earlier load changes nothing (false).
  bool Unserialize(bool keep_if_empty);
  // Text = the document, indented by 4 spaces. When there is no document or it cannot be
  // written out, the text stays as it was and the answer is false.
  bool Serialize();

  // The index entry of exactly that path. Its handles are only valid while the lock is held:
  // take GetLock() around the call and every use of the entry.
  bool FindPath(const std::wstring& path, ConfigPathEntry* entry = nullptr);

  // Defaults for a path the index does not hold: false, 0, "", an empty list.
  bool GetBool(const std::wstring& path);
  int64_t GetNumber(const std::wstring& path);
  std::wstring GetString(const std::wstring& path);
  utils::StringList GetStringList(const std::wstring& path);

  // False for a path the index does not hold, or a member of a type the write cannot change.
  bool SetBool(const std::wstring& path, bool value);
  bool SetNumber(const std::wstring& path, int64_t value);
  bool SetString(const std::wstring& path, const std::wstring& value);
  bool SetStringList(const std::wstring& path, const utils::StringList& value);

  // The default walk over one object: its keys first, then its children, in key order.
  void ApplyDefaultTree(const std::wstring& prefix, json_t* object, const ConfigTreeNode& node);

  // Guards the document, the defaults, the text and the index; re-entrant on one thread.
  utils::system::Synchronization& GetLock() { return lock_; }

 private:
  utils::containers::Json document_;
  ConfigTreeNode defaults_;
  std::wstring text_;
  // Set by SetAnsiText: the text is ansi_text_, and text_ is empty.
  bool text_is_ansi_ = false;
  std::string ansi_text_;
  std::map<std::wstring, ConfigPathEntry> index_;
  utils::system::Synchronization lock_;
};

}  // namespace core
}  // namespace sdk
