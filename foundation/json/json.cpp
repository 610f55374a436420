#include "foundation/json/json.h"

#include <windows.h>

#include <io.h>
#include <jansson.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/files/beside_file.h"

namespace utils {
namespace containers {

namespace {

// Flags of a document written to a file.
constexpr size_t kFileDumpFlags = JSON_PRESERVE_ORDER | JSON_ENCODE_ANY;

std::wstring ParserError(int line, int column, const std::wstring& message) {
  return FormatString(L"Json parser: [L%d - C%d] %ls", line, column, message.c_str());
}

// Keys are UTF-8 inside jansson; converting them the same way on every path keeps lookups,
// stores, removal and listing in agreement for any key.
std::string KeyText(const std::wstring& key) {
  // Keys are nearly always ASCII, which is its own UTF-8: those skip the conversion call.
  std::string ascii;
  ascii.reserve(key.size());
  for (wchar_t c : key) {
    if (c >= 0x80) return WideToUtf8(key);
    if (c == L'\0') break;  // the text ends at a NUL, as the conversion ends it
    ascii.push_back(static_cast<char>(c));
  }
  return ascii;
}

json_t* NewString(const std::wstring& value) {
  std::string utf8 = WideToUtf8(value);
  return json_stringn(utf8.data(), utf8.size());
}

}  // namespace

Json::Json() : source_kind_(kSourceNone), valid_(false), save_on_close_(false), root_(nullptr) { Reset(); }

Json::~Json() {
  Close();
  valid_ = false;
}

void Json::Reset() {
  json_decref(root_);
  root_ = nullptr;
  source_kind_ = kSourceNone;
  valid_ = false;
}

bool Json::OpenFile(const std::wstring& path, bool read_only) {
  source_kind_ = kSourceFile;
  save_on_close_ = !read_only;
  file_path_ = path;
  return Load();
}

bool Json::Parse(const std::wstring& text) {
  source_kind_ = kSourceText;
  save_on_close_ = false;
  source_text_ = text;
  source_is_utf8_ = false;
  source_utf8_.clear();
  return Load();
}

bool Json::ParseAnsi(const std::string& text) {
  source_kind_ = kSourceText;
  save_on_close_ = false;
  source_text_.clear();
  source_is_utf8_ = true;
  source_utf8_.clear();
  try {
    bool high = false;
    const size_t length = AnsiTextLength(text.data(), text.size(), &high);
    if (!high) {
      source_utf8_.assign(text, 0, length);
    } else {
      size_t widened = 0;
      for (size_t i = 0; i < length; ++i) widened += static_cast<unsigned char>(text[i]) >> 7;
      source_utf8_.resize(length + widened);
      char* out = &source_utf8_[0];
      for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
          *out++ = static_cast<char>(c);
        } else {
          *out++ = static_cast<char>(0xC0 | (c >> 6));
          *out++ = static_cast<char>(0x80 | (c & 0x3F));
        }
      }
    }
  } catch (const std::bad_alloc&) {
    // Parsed as the empty text: the load fails with the parser's message, as for any text that
    // cannot be converted.
    source_utf8_.clear();
  }
  return Load();
}

bool Json::Create(bool as_array) {
  source_kind_ = as_array ? kSourceNewArray : kSourceNewObject;
  save_on_close_ = false;
  return Load();
}

bool Json::Load() {
  json_error_t error;
  std::memset(&error, 0, sizeof(error));
  json_t* root = nullptr;
  std::wstring open_failure;
  json_decref(root_);
  root_ = nullptr;

  switch (source_kind_) {
    case kSourceFile: {
      // Through the wide path: jansson's own file functions take ANSI-code-page paths.
      FILE* file = file_path_.empty() ? nullptr : _wfopen(file_path_.c_str(), L"rb");
      if (file == nullptr) {
        int code = file_path_.empty() ? EINVAL : errno;
        open_failure = L"unable to open " + file_path_ + L": " + AnsiToWide(std::strerror(code));
        break;
      }
      root = json_loadf(file, 0, &error);
      fclose(file);
      break;
    }
    case kSourceText: {
      if (source_is_utf8_) {
        root = json_loadb(source_utf8_.data(), source_utf8_.size(), 0, &error);
      } else {
        std::string utf8 = WideToUtf8(source_text_);
        root = json_loads(utf8.c_str(), 0, &error);
      }
      break;
    }
    case kSourceNewObject:
      root = json_pack_ex(&error, 0, "{}");
      break;
    case kSourceNewArray:
      root = json_pack_ex(&error, 0, "[]");
      break;
    default:
      valid_ = false;
      return false;
  }

  root_ = root;
  valid_ = root != nullptr;
  if (!valid_) {
    last_error_ = open_failure.empty() ? ParserError(error.line, error.column, AnsiToWide(error.text))
                                       : ParserError(-1, -1, open_failure);
  }
  return valid_;
}

bool Json::Close() {
  if (save_on_close_ && source_kind_ == kSourceFile && root_ != nullptr) SaveFile(file_path_, root_);
  json_decref(root_);
  root_ = nullptr;
  return true;
}

bool Json::SaveFile(const std::wstring& path, json_t* node) {
  json_t* value = node != nullptr ? node : root_;
  if (path.empty() || value == nullptr) return false;

  // Write a complete copy beside the target and swap it in, so the old file survives any
  // failure before the swap (a dump error, a full disk, a crash).
  const std::wstring temporary = filesystem::CreateBesideFile(path);
  if (temporary.empty()) return false;
  FILE* file = _wfopen(temporary.c_str(), L"wt");
  if (file == nullptr) {
    DeleteFileW(temporary.c_str());
    return false;
  }
  bool ok = json_dumpf(value, file, kFileDumpFlags) == 0;
  ok = fflush(file) == 0 && ok;
  ok = ok && _commit(_fileno(file)) == 0;
  ok = fclose(file) == 0 && ok;
  if (ok) ok = MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) DeleteFileW(temporary.c_str());
  return ok;
}

std::string Json::ToTextUtf8(bool indent, json_t* node, bool compact, bool ensure_ascii) const {
  json_t* value = node != nullptr ? node : root_;
  if (value == nullptr) return std::string();
  size_t flags = JSON_ENCODE_ANY;
  if (indent) flags |= JSON_INDENT(4);
  if (compact) flags |= JSON_COMPACT;
  if (ensure_ascii) flags |= JSON_ENSURE_ASCII;
  char* text = json_dumps(value, flags);
  if (text == nullptr) return std::string();
  std::string result;
  try {
    result = text;
  } catch (...) {
    result.clear();
  }
  free(text);
  return result;
}

std::wstring Json::ToText(bool indent, json_t* node, bool compact) const {
  return Utf8ToWide(ToTextUtf8(indent, node, compact, false));
}

json_t* Json::Get(const std::wstring& key) const { return Get(root_, key); }

json_t* Json::GetPath(const std::wstring& path, const std::wstring& separator) const {
  return GetPath(root_, path, separator, false);
}

json_t* Json::AddArray(const std::wstring& key) { return AddArray(root_, key); }

bool Json::SetBool(const std::wstring& key, bool value) { return SetBool(root_, key, value); }

bool Json::SetString(const std::wstring& key, const std::wstring& value) { return SetString(root_, key, value); }

json_t* Json::Get(json_t* node, const std::wstring& key) {
  if (!json_is_object(node)) return nullptr;
  return json_object_get(node, KeyText(key).c_str());
}

json_t* Json::GetPath(json_t* node, const std::wstring& path, const std::wstring& separator, bool want_parent) {
  StringList steps = SplitString(path, separator, L"", false);
  if (steps.empty()) return nullptr;
  json_t* parent = nullptr;
  json_t* current = node;
  for (const std::wstring& step : steps) {
    parent = current;
    current = Get(current, step);
    if (current == nullptr) return nullptr;
  }
  return want_parent ? parent : current;
}

int Json::GetType(json_t* node) { return node == nullptr ? kTypeNull : static_cast<int>(json_typeof(node)); }

bool Json::GetBool(json_t* node, bool default_value) {
  return json_is_boolean(node) ? json_is_true(node) : default_value;
}

int64_t Json::GetInteger(json_t* node, int64_t default_value) {
  return json_is_integer(node) ? static_cast<int64_t>(json_integer_value(node)) : default_value;
}

double Json::GetNumber(json_t* node, double default_value) {
  return json_is_number(node) ? json_number_value(node) : default_value;
}

std::wstring Json::GetString(json_t* node, const std::wstring& default_value) {
  if (!json_is_string(node)) return default_value;
  const char* value = json_string_value(node);
  if (value == nullptr) return std::wstring();
  try {
    return Utf8ToWide(std::string(value, json_string_length(node)));
  } catch (...) {
    return std::wstring();
  }
}

std::vector<json_t*> Json::GetArrayItems(json_t* node) {
  std::vector<json_t*> items;
  if (!json_is_array(node)) return items;
  try {
    for (size_t i = 0; i < json_array_size(node); ++i) {
      json_t* item = json_array_get(node, i);
      if (item == nullptr) break;
      items.push_back(item);
    }
  } catch (...) {
    items.clear();
  }
  return items;
}

StringList Json::GetStringArray(json_t* node) {
  StringList values;
  if (!json_is_array(node)) return values;
  try {
    for (size_t i = 0; i < json_array_size(node); ++i) {
      json_t* item = json_array_get(node, i);
      if (json_is_string(item)) values.push_back(GetString(item, std::wstring()));
    }
  } catch (...) {
    values.clear();
  }
  return values;
}

StringList Json::GetKeys(json_t* node) {
  StringList keys;
  if (!json_is_object(node)) return keys;
  try {
    for (void* it = json_object_iter(node); it != nullptr; it = json_object_iter_next(node, it)) {
      keys.push_back(Utf8ToWide(json_object_iter_key(it)));
    }
  } catch (...) {
    keys.clear();
  }
  return keys;
}

json_t* Json::GetOrCreateBool(json_t* node, const std::wstring& key, bool default_value) {
  json_t* member = Get(node, key);
  if (member != nullptr) {
    if (json_is_boolean(member)) return member;
    Remove(node, key);
  }
  return SetBool(node, key, default_value) ? Get(node, key) : nullptr;
}

json_t* Json::GetOrCreateNumber(json_t* node, const std::wstring& key, int64_t default_value) {
  json_t* member = Get(node, key);
  if (member != nullptr) {
    if (json_is_number(member)) return member;
    Remove(node, key);
  }
  return SetInteger(node, key, default_value) ? Get(node, key) : nullptr;
}

json_t* Json::GetOrCreateString(json_t* node, const std::wstring& key, const std::wstring& default_value) {
  json_t* member = Get(node, key);
  if (member != nullptr) {
    if (json_is_string(member)) return member;
    Remove(node, key);
  }
  return SetString(node, key, default_value) ? Get(node, key) : nullptr;
}

json_t* Json::GetOrCreateStringArray(json_t* node, const std::wstring& key, const StringList& default_value) {
  json_t* member = Get(node, key);
  if (member != nullptr) {
    if (json_is_array(member)) return member;
    Remove(node, key);
  }
  return SetStringArray(node, key, default_value) ? Get(node, key) : nullptr;
}

bool Json::Set(json_t* node, const std::wstring& key, json_t* value, bool take_ownership) {
  if (value == nullptr) return false;
  std::string name = KeyText(key);
  if (!take_ownership) json_incref(value);
  // json_object_set_new consumes the reference it is given on failure as well as on success,
  // so there is nothing left to release here.
  return json_object_set_new(node, name.c_str(), value) == 0;
}

bool Json::SetBool(json_t* node, const std::wstring& key, bool value) {
  return Set(node, key, json_boolean(value), true);
}

bool Json::SetInteger(json_t* node, const std::wstring& key, int64_t value) {
  return Set(node, key, json_integer(static_cast<json_int_t>(value)), true);
}

bool Json::SetString(json_t* node, const std::wstring& key, const std::wstring& value) {
  return Set(node, key, NewString(value), true);
}

bool Json::SetStringArray(json_t* node, const std::wstring& key, const StringList& values) {
  json_t* array = json_array();
  if (array == nullptr) return false;
  for (const std::wstring& value : values) {
    if (json_array_append_new(array, NewString(value)) != 0) {
      json_decref(array);
      return false;
    }
  }
  return Set(node, key, array, true);
}

bool Json::SetIntegerValue(json_t* node, int64_t value) {
  return json_is_integer(node) && json_integer_set(node, static_cast<json_int_t>(value)) == 0;
}

bool Json::SetStringValue(json_t* node, const std::wstring& value) {
  if (!json_is_string(node)) return false;
  std::string utf8 = WideToUtf8(value);
  return json_string_setn(node, utf8.data(), utf8.size()) == 0;
}

json_t* Json::AddArray(json_t* node, const std::wstring& key) {
  json_t* array = json_array();
  return Set(node, key, array, true) ? array : nullptr;
}

json_t* Json::AddObject(json_t* node, const std::wstring& key) {
  json_t* object = json_object();
  return Set(node, key, object, true) ? object : nullptr;
}

bool Json::AppendValue(json_t* array, json_t* value) {
  // Consumes the value in every case, like json_object_set_new.
  return json_array_append_new(array, value) == 0;
}

json_t* Json::AppendObject(json_t* array) {
  json_t* object = json_object();
  return AppendValue(array, object) ? object : nullptr;
}

bool Json::AppendString(json_t* array, const std::wstring& value) { return AppendValue(array, NewString(value)); }

bool Json::Remove(json_t* node, const std::wstring& key) {
  if (!json_is_object(node)) return false;
  return json_object_del(node, KeyText(key).c_str()) == 0;
}

void Json::Release(json_t* node) { json_decref(node); }

}  // namespace containers
}  // namespace utils
