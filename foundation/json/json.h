#pragma once
// The library's JSON document: a jansson document behind wide-string access.
//
// Nodes are jansson values held by pointer. Every pointer a function here returns is borrowed:
// it lives as long as its parent (ultimately the document's root) holds it. Member keys and
// string values cross the boundary as UTF-8; file paths stay wide up to the C runtime.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/sync/templ.h"
#include "foundation/text/wide_text.h"

typedef struct json_t json_t;

namespace utils {
namespace containers {

class Json : public templ::INonCopyable {
 public:
  // Where the document came from.
  enum SourceKind : int32_t {
    kSourceNone = 0,
    kSourceFile = 1,
    kSourceText = 2,
    kSourceNewObject = 3,
    kSourceNewArray = 4,
  };

  // Node types, numbered as jansson numbers them; a null node counts as kTypeNull.
  enum NodeType : int {
    kTypeObject = 0,
    kTypeArray = 1,
    kTypeString = 2,
    kTypeInteger = 3,
    kTypeReal = 4,
    kTypeTrue = 5,
    kTypeFalse = 6,
    kTypeNull = 7,
  };

  Json();
  // Closes the document: one opened from a file for writing is saved first.
  ~Json() override;

  // Forgets the source and releases the root without saving it.
  void Reset();

  // Loads the file (wide path). Unless read_only, Close writes the document back to it.
  bool OpenFile(const std::wstring& path, bool read_only);
  // Parses the UTF-8 form of the text.
  bool Parse(const std::wstring& text);
  // Parses 8-bit text whose every byte is one code unit, up to its first NUL, exactly as Parse
  // parses the wide form of it: bytes below 0x80 reach jansson as they are, and only the others
  // are widened to their two-byte UTF-8 form.
  bool ParseAnsi(const std::string& text);
  // Starts a new empty object or array.
  bool Create(bool as_array);
  // Loads the root from the current source (a previous root is released unsaved); a failure
  // keeps the parser's message.
  bool Load();
  // Saves a file-backed writable document, then releases the root. Always true.
  bool Close();

  // Writes the node (the root when null) to the file. The file is replaced only once the whole
  // document is on disk: a failed save leaves the previous file as it was.
  bool SaveFile(const std::wstring& path, json_t* node = nullptr);
  std::string ToTextUtf8(bool indent, json_t* node, bool compact, bool ensure_ascii) const;
  std::wstring ToText(bool indent = false, json_t* node = nullptr, bool compact = false) const;

  bool IsValid() const { return valid_; }
  // "Json parser: [L%d - C%d] %s" of the last failed load (a later success keeps it).
  const std::wstring& GetError() const { return last_error_; }
  json_t* GetRoot() const { return root_; }
  SourceKind GetSourceKind() const { return source_kind_; }
  const std::wstring& GetFilePath() const { return file_path_; }

  // Root overloads.
  json_t* Get(const std::wstring& key) const;
  json_t* GetPath(const std::wstring& path, const std::wstring& separator) const;
  json_t* AddArray(const std::wstring& key);
  bool SetBool(const std::wstring& key, bool value);
  bool SetString(const std::wstring& key, const std::wstring& value);

  // Node functions. A null node or a node of the wrong type gives the fallback.
  static json_t* Get(json_t* node, const std::wstring& key);
  // Walks the non-empty steps of the path split on the separator characters. With want_parent
  // the object holding the last step is returned instead of the step itself.
  static json_t* GetPath(json_t* node, const std::wstring& path, const std::wstring& separator,
                         bool want_parent);
  static int GetType(json_t* node);
  static bool GetBool(json_t* node, bool default_value);
  // An integer node only: a real gives the default.
  static int64_t GetInteger(json_t* node, int64_t default_value);
  // An integer or real node as a double.
  static double GetNumber(json_t* node, double default_value);
  static std::wstring GetString(json_t* node, const std::wstring& default_value);
  static std::vector<json_t*> GetArrayItems(json_t* node);
  // The string elements only, in order.
  static StringList GetStringArray(json_t* node);
  static StringList GetKeys(json_t* node);

  // The member when it has the wanted type; otherwise it is replaced by the default.
  // Null when the default could not be stored.
  static json_t* GetOrCreateBool(json_t* node, const std::wstring& key, bool default_value);
  // Integer or real members are kept; anything else becomes an integer.
  static json_t* GetOrCreateNumber(json_t* node, const std::wstring& key, int64_t default_value);
  static json_t* GetOrCreateString(json_t* node, const std::wstring& key, const std::wstring& default_value);
  // Any array is kept, whatever its elements.
  static json_t* GetOrCreateStringArray(json_t* node, const std::wstring& key, const StringList& default_value);

  // Stores the value under the key, replacing a member of that key. With take_ownership the
  // caller's reference passes to the document whether or not the store succeeds.
  static bool Set(json_t* node, const std::wstring& key, json_t* value, bool take_ownership);
  static bool SetBool(json_t* node, const std::wstring& key, bool value);
  static bool SetInteger(json_t* node, const std::wstring& key, int64_t value);
  static bool SetString(json_t* node, const std::wstring& key, const std::wstring& value);
  static bool SetStringArray(json_t* node, const std::wstring& key, const StringList& values);
  // Change an integer or string node in place; false for any other node.
  static bool SetIntegerValue(json_t* node, int64_t value);
  static bool SetStringValue(json_t* node, const std::wstring& value);

  static json_t* AddArray(json_t* node, const std::wstring& key);
  static json_t* AddObject(json_t* node, const std::wstring& key);
  // Takes the caller's reference to the value in every case.
  static bool AppendValue(json_t* array, json_t* value);
  static json_t* AppendObject(json_t* array);
  static bool AppendString(json_t* array, const std::wstring& value);
  static bool Remove(json_t* node, const std::wstring& key);
  // Drops one reference (nothing for null and for the shared true/false/null values).
  static void Release(json_t* node);

 private:
  SourceKind source_kind_;
  std::wstring file_path_;
  std::wstring source_text_;
  // A text source given as 8-bit text (ParseAnsi) is kept in its UTF-8 form, ready for jansson.
  bool source_is_utf8_ = false;
  std::string source_utf8_;
  bool valid_;
  bool save_on_close_;
  std::wstring last_error_;
  json_t* root_;
};

}  // namespace containers
}  // namespace utils
