#include "core/config/config_data.h"

#include <new>

namespace sdk {
namespace core {

using utils::containers::Json;
using utils::system::ScopedLock;

void ConfigTreeNode::AddItem(const std::wstring& key, const EventValue& default_value) {
  items[key] = ConfigTreeItem(key, default_value);
}

ConfigTreeNode& ConfigTreeNode::AddChild(const std::wstring& child_name) { return children[child_name]; }

void ConfigTreeNode::Clear() {
  children.clear();
  items.clear();
}

ConfigData::ConfigData() {}

ConfigData::~ConfigData() {}

void ConfigData::SetDefaultTree(const ConfigTreeNode& node) {
  ScopedLock lock(lock_);
  defaults_ = node;
}

void ConfigData::SetText(const std::wstring& text) {
  ScopedLock lock(lock_);
  text_ = text;
  text_is_ansi_ = false;
  ansi_text_.clear();
}

void ConfigData::SetAnsiText(const char* text, size_t size) {
  const size_t length = utils::AnsiTextLength(text, size, nullptr);
  ScopedLock lock(lock_);
  // Into the old text's buffer: a reload of a file of the same size allocates nothing here.
  ansi_text_.assign(text, length);
  text_is_ansi_ = true;
  text_.clear();
}

std::wstring ConfigData::GetText() {
  ScopedLock lock(lock_);
  return text_is_ansi_ ? utils::AnsiToWide(ansi_text_) : text_;
}

bool ConfigData::Unserialize(bool keep_if_empty) {
  ScopedLock lock(lock_);
  const bool empty = text_is_ansi_ ? ansi_text_.empty() : text_.empty();
  if (!index_.empty() && empty && keep_if_empty) return false;

  // The text member never comes from a file, so closing only releases the old root.
  document_.Close();
  bool loaded = false;
  if (!empty) {
    // The walk needs an object at every level: a top-level array counts as invalid.
    loaded = (text_is_ansi_ ? document_.ParseAnsi(ansi_text_) : document_.Parse(text_)) &&
             Json::GetType(document_.GetRoot()) == Json::kTypeObject;
  }
  if (!loaded) document_.Create(false);

  index_.clear();
  json_t* root = document_.GetRoot();
  if (root == nullptr) return false;
  try {
    ApplyDefaultTree(std::wstring(), root, defaults_);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return loaded;
}

bool ConfigData::Serialize() {
  ScopedLock lock(lock_);
  if (document_.GetRoot() == nullptr) return false;
  std::wstring text = document_.ToText(true, nullptr, false);
  // An empty answer is a failed dump (any document gives at least "{}"): keep the old text
  // rather than hand the store an empty configuration to save.
  if (text.empty()) return false;
  text_.swap(text);
  text_is_ansi_ = false;
  ansi_text_.clear();
  return true;
}

bool ConfigData::FindPath(const std::wstring& path, ConfigPathEntry* entry) {
  ScopedLock lock(lock_);
  auto it = index_.find(path);
  if (it == index_.end()) return false;
  if (entry != nullptr) *entry = it->second;
  return true;
}

// Every getter and setter holds the lock for its whole access: a concurrent Unserialize frees
// the members the index points at.

bool ConfigData::GetBool(const std::wstring& path) {
  ScopedLock lock(lock_);
  auto it = index_.find(path);
  if (it == index_.end()) return false;
  // A write replaces the member, so it is looked up again through its parent.
  return Json::GetBool(Json::Get(it->second.parent, it->second.key), false);
}

int64_t ConfigData::GetNumber(const std::wstring& path) {
  ScopedLock lock(lock_);
  auto it = index_.find(path);
  if (it == index_.end()) return 0;
  return Json::GetInteger(it->second.member, 0);
}

std::wstring ConfigData::GetString(const std::wstring& path) {
  ScopedLock lock(lock_);
  auto it = index_.find(path);
  if (it == index_.end()) return std::wstring();
  return Json::GetString(it->second.member, std::wstring());
}

utils::StringList ConfigData::GetStringList(const std::wstring& path) {
  ScopedLock lock(lock_);
  auto it = index_.find(path);
  if (it == index_.end()) return utils::StringList();
  return Json::GetStringArray(it->second.member);
}

bool ConfigData::SetBool(const std::wstring& path, bool value) {
  ScopedLock lock(lock_);
  auto it = index_.find(path);
  if (it == index_.end()) return false;
  ConfigPathEntry& entry = it->second;
  if (!Json::SetBool(entry.parent, entry.key, value)) return false;
  entry.member = Json::Get(entry.parent, entry.key);
  return true;
}

bool ConfigData::SetNumber(const std::wstring& path, int64_t value) {
  ScopedLock lock(lock_);
  auto it = index_.find(path);
  if (it == index_.end()) return false;
  return Json::SetIntegerValue(it->second.member, value);
}

bool ConfigData::SetString(const std::wstring& path, const std::wstring& value) {
  ScopedLock lock(lock_);
  auto it = index_.find(path);
  if (it == index_.end()) return false;
  return Json::SetStringValue(it->second.member, value);
}

bool ConfigData::SetStringList(const std::wstring& path, const utils::StringList& value) {
  ScopedLock lock(lock_);
  auto it = index_.find(path);
  if (it == index_.end()) return false;
  ConfigPathEntry& entry = it->second;
  if (!Json::SetStringArray(entry.parent, entry.key, value)) return false;
  entry.member = Json::Get(entry.parent, entry.key);
  return true;
}

void ConfigData::ApplyDefaultTree(const std::wstring& prefix, json_t* object, const ConfigTreeNode& node) {
  ScopedLock lock(lock_);
  for (const auto& pair : node.items) {
    const std::wstring& key = pair.first;
    const EventValue& value = pair.second.value;
    std::wstring path = prefix + L"/" + key;
    ConfigPathEntry entry;
    switch (value.type) {
      case kEventValueBool:
        entry.parent = object;
        entry.member = Json::GetOrCreateBool(object, key, value.flag);
        entry.key = key;
        break;
      case kEventValueInt64:
        entry.member = Json::GetOrCreateNumber(object, key, value.integer);
        break;
      case kEventValueString:
        entry.member = Json::GetOrCreateString(object, key, value.text);
        break;
      case kEventValueStringList:
        entry.parent = object;
        entry.member = Json::GetOrCreateStringArray(object, key, value.texts);
        entry.key = key;
        break;
      default:
        continue;
    }
    if (entry.member != nullptr) {
      index_[path] = entry;
    } else {
      index_.erase(path);
    }
  }

  for (const auto& pair : node.children) {
    const std::wstring& name = pair.first;
    std::wstring path = prefix + L"/" + name;
    json_t* member = Json::Get(object, name);
    if (member != nullptr && Json::GetType(member) != Json::kTypeObject) {
      Json::Remove(object, name);
      member = nullptr;
      // A key of the same name at this level was indexed above; its member is gone now.
      index_.erase(path);
    }
    if (member == nullptr) member = Json::AddObject(object, name);
    if (member == nullptr) continue;
    ApplyDefaultTree(path, member, pair.second);
  }
}

}  // namespace core
}  // namespace sdk
