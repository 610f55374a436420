#include "foundation/json/json.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <jansson.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/text/wide_text.h"
#include "tests/support/test_files.h"

using txtest::ReadBytes;
using txtest::WriteBytes;
using utils::StringList;
using utils::containers::Json;

namespace {

// A scratch folder named outside Latin-1, so that any narrow-path call on the way would miss it.
class TempFolder : public txtest::ScratchFolder {
 public:
  TempFolder() : txtest::ScratchFolder(L"json_\x041F\x0430\x043F\x043A\x0430_\x65E5\x672C") {}
};

size_t Refs(const json_t* node) { return node->refcount; }

// The error text the document must report, taken from jansson itself.
std::wstring ExpectedParserError(const std::string& utf8) {
  json_error_t error;
  json_t* root = json_loads(utf8.c_str(), 0, &error);
  json_decref(root);
  return utils::FormatString(L"Json parser: [L%d - C%d] %ls", error.line, error.column,
                             utils::AnsiToWide(error.text).c_str());
}

TEST(JsonLoad, TruncatedTextReportsLineColumnAndMessage) {
  const std::string texts[] = {"{\"a\": 1, \"b\": [1, 2", "{\n  \"a\": {\n    \"b\": ", "{"};
  for (const std::string& text : texts) {
    Json json;
    EXPECT_FALSE(json.Parse(utils::AnsiToWide(text))) << text;
    EXPECT_FALSE(json.IsValid());
    EXPECT_EQ(json.GetRoot(), nullptr);
    EXPECT_EQ(json.GetError(), ExpectedParserError(text)) << text;
  }
  // The multi-line case names the line it broke off on.
  Json json;
  json.Parse(L"{\n  \"a\": {\n    \"b\": ");
  EXPECT_EQ(json.GetError().rfind(L"Json parser: [L3 - C", 0), 0u) << json.GetError();
  // A later success keeps the old message; every node function answers its fallback meanwhile.
  EXPECT_EQ(json.Get(L"a"), nullptr);
  EXPECT_EQ(json.ToText(), L"");
  EXPECT_TRUE(json.Parse(L"{\"a\": 1}"));
  EXPECT_TRUE(json.IsValid());
  EXPECT_EQ(json.GetError().rfind(L"Json parser: [L3 - C", 0), 0u);
}

// 8-bit text parses exactly as its wide form does, one code unit per byte: the same document,
// the same failure and message, the same end at a NUL.
TEST(JsonLoad, AnsiTextParsesAsItsWideForm) {
  std::string all_high;
  for (int c = 0x80; c <= 0xFF; ++c) all_high.push_back(static_cast<char>(c));
  const std::string texts[] = {
      "{\"a\": 1, \"b\": [true, null, 2.5], \"c\": {\"d\": \"plain\"}}",
      "{\"theme\": \"caf\xE9\", \"list\": [\"\xFC\xDF\", \"\xA0\"]}",
      "{\"k\xE9y\": \"value\", \"x\": \"" + all_high + "\"}",
      "{\"long\": \"" + std::string(5000, 'x') + "\xE9" + std::string(5000, 'y') + "\"}",
      std::string("{\"a\": \"before\"}\0{ not json", 26),
      std::string("{\"a\": \"bef\0ore\"}", 16),
      std::string("\0{\"a\": 1}", 9),
      "",
      "{\"a\": \"caf\xE9",
      "{\n  \"a\": [1, 2,\n  \xE9]\n}",
      "[1, 2, \"\xE9\"]",
      "\"\xE9\"",
      "{\"escaped\": \"\\u00e9\\u0416\"}",
  };
  for (const std::string& text : texts) {
    std::wstring wide;
    for (char c : text) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    Json from_wide, from_ansi;
    const bool wide_loaded = from_wide.Parse(wide);
    EXPECT_EQ(from_ansi.ParseAnsi(text), wide_loaded) << text;
    EXPECT_EQ(from_ansi.IsValid(), from_wide.IsValid()) << text;
    EXPECT_EQ(from_ansi.GetSourceKind(), Json::kSourceText);
    EXPECT_EQ(from_ansi.ToTextUtf8(true, nullptr, false, false), from_wide.ToTextUtf8(true, nullptr, false, false))
        << text;
    EXPECT_EQ(from_ansi.GetError(), from_wide.GetError()) << text;
    // Loading again from the kept source gives the same document.
    EXPECT_EQ(from_ansi.Load(), wide_loaded);
    EXPECT_EQ(from_ansi.ToText(), from_wide.ToText()) << text;
  }
  Json json;
  ASSERT_TRUE(json.ParseAnsi("{\"theme\": \"caf\xE9\"}"));
  EXPECT_EQ(Json::GetString(json.Get(L"theme"), L""), L"caf\u00e9");
  // A text given later as wide text replaces the 8-bit one.
  ASSERT_TRUE(json.Parse(L"{\"theme\": \"wide\"}"));
  ASSERT_TRUE(json.Load());
  EXPECT_EQ(Json::GetString(json.Get(L"theme"), L""), L"wide");
}

TEST(JsonLoad, MissingFileAndEmptySource) {
  TempFolder folder;
  ASSERT_TRUE(folder.Created());
  Json json;
  EXPECT_FALSE(json.Load());
  EXPECT_FALSE(json.OpenFile(folder.Path(L"missing.json"), true));
  EXPECT_EQ(json.GetError().rfind(L"Json parser: [L-1 - C-1] unable to open ", 0), 0u) << json.GetError();
  EXPECT_NE(json.GetError().find(folder.Path(L"missing.json")), std::wstring::npos);
  EXPECT_TRUE(json.Create(true));
  EXPECT_EQ(Json::GetType(json.GetRoot()), Json::kTypeArray);
  EXPECT_TRUE(json.Create(false));
  EXPECT_EQ(Json::GetType(json.GetRoot()), Json::kTypeObject);
  EXPECT_EQ(json.GetSourceKind(), Json::kSourceNewObject);
}

TEST(JsonGetters, TypedReadsFallBackToTheDefault) {
  Json json;
  ASSERT_TRUE(json.Parse(L"{\"i\": 7, \"r\": 1.5, \"t\": true, \"f\": false, \"s\": \"x\", \"n\": null,"
                         L" \"a\": [\"one\", 2, \"three\", true], \"o\": {}}"));
  json_t* i = json.Get(L"i");
  json_t* r = json.Get(L"r");
  json_t* s = json.Get(L"s");
  EXPECT_EQ(Json::GetInteger(i, -1), 7);
  EXPECT_EQ(Json::GetInteger(r, -1), -1);
  EXPECT_DOUBLE_EQ(Json::GetNumber(r, -1), 1.5);
  EXPECT_DOUBLE_EQ(Json::GetNumber(i, -1), 7.0);
  EXPECT_DOUBLE_EQ(Json::GetNumber(s, -1), -1.0);
  EXPECT_TRUE(Json::GetBool(json.Get(L"t"), false));
  EXPECT_FALSE(Json::GetBool(json.Get(L"f"), true));
  EXPECT_TRUE(Json::GetBool(i, true));
  EXPECT_EQ(Json::GetString(s, L"d"), L"x");
  EXPECT_EQ(Json::GetString(i, L"d"), L"d");
  EXPECT_EQ(Json::GetString(nullptr, L"d"), L"d");
  EXPECT_EQ(Json::GetStringArray(json.Get(L"a")), (StringList{L"one", L"three"}));
  EXPECT_TRUE(Json::GetStringArray(s).empty());
  EXPECT_EQ(Json::GetArrayItems(json.Get(L"a")).size(), 4u);
  EXPECT_TRUE(Json::GetArrayItems(json.Get(L"o")).empty());
  EXPECT_EQ(Json::GetKeys(json.GetRoot()), (StringList{L"i", L"r", L"t", L"f", L"s", L"n", L"a", L"o"}));
  EXPECT_TRUE(Json::GetKeys(json.Get(L"a")).empty());

  const std::pair<const wchar_t*, int> types[] = {{L"o", 0}, {L"a", 1}, {L"s", 2}, {L"i", 3}, {L"r", 4},
                                                  {L"t", 5}, {L"f", 6}, {L"n", 7}, {L"missing", 7}};
  for (const auto& type : types) EXPECT_EQ(Json::GetType(json.Get(type.first)), type.second) << type.first;
  EXPECT_EQ(Json::Get(s, L"x"), nullptr);
}

TEST(JsonPath, WalksOnlyNonEmptySteps) {
  Json json;
  ASSERT_TRUE(json.Parse(L"{\"settings\": {\"auto_start\": true, \"scan\": {\"depth\": 3}}}"));
  json_t* settings = json.Get(L"settings");
  json_t* auto_start = Json::Get(settings, L"auto_start");
  json_t* scan = Json::Get(settings, L"scan");
  struct Case {
    const wchar_t* path;
    bool want_parent;
    json_t* expected;
  } cases[] = {
      {L"settings|auto_start", false, auto_start},
      {L"|settings|auto_start", false, auto_start},
      {L"settings|auto_start|", false, auto_start},
      {L"settings||auto_start", false, auto_start},
      {L"settings|auto_start", true, settings},
      {L"settings|scan|depth", true, scan},
      {L"settings", true, json.GetRoot()},
      {L"settings|missing", false, nullptr},
      {L"settings|missing", true, nullptr},
      {L"settings|auto_start|deeper", false, nullptr},
      {L"", false, nullptr},
      {L"|||", false, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Json::GetPath(json.GetRoot(), c.path, L"|", c.want_parent), c.expected) << c.path;
  }
  EXPECT_EQ(json.GetPath(L"/settings/scan/depth", L"/"), Json::Get(scan, L"depth"));
}

TEST(JsonGetOrCreate, KeepsFittingMembersAndReplacesOthers) {
  Json json;
  ASSERT_TRUE(json.Parse(L"{\"num\": 5, \"real\": 2.5, \"str\": \"s\", \"flag\": false, \"arr\": [1, true],"
                         L" \"wrong\": 3}"));
  json_t* root = json.GetRoot();
  json_t* num = json.Get(L"num");
  EXPECT_EQ(Json::GetOrCreateNumber(root, L"num", 1), num);
  EXPECT_EQ(Json::GetOrCreateNumber(root, L"real", 1), json.Get(L"real"));
  EXPECT_EQ(Json::GetOrCreateString(root, L"str", L"d"), json.Get(L"str"));
  EXPECT_EQ(Json::GetOrCreateBool(root, L"flag", true), json.Get(L"flag"));
  EXPECT_FALSE(Json::GetBool(json.Get(L"flag"), true));
  EXPECT_EQ(Json::GetOrCreateStringArray(root, L"arr", {L"x"}), json.Get(L"arr"));

  json_t* replaced = Json::GetOrCreateString(root, L"wrong", L"default");
  ASSERT_NE(replaced, nullptr);
  EXPECT_EQ(replaced, json.Get(L"wrong"));
  EXPECT_EQ(Json::GetString(replaced, L""), L"default");

  EXPECT_TRUE(Json::GetBool(Json::GetOrCreateBool(root, L"str", true), false));
  EXPECT_EQ(Json::GetInteger(Json::GetOrCreateNumber(root, L"flag", 9), 0), 9);
  EXPECT_EQ(Json::GetStringArray(Json::GetOrCreateStringArray(root, L"new", {L"a", L"b"})), (StringList{L"a", L"b"}));
  EXPECT_EQ(Json::GetOrCreateBool(json.Get(L"arr"), L"k", true), nullptr);
  EXPECT_EQ(json.ToText(), L"{\"num\": 5, \"real\": 2.5, \"arr\": [1, true], \"wrong\": \"default\", \"str\": true,"
                           L" \"flag\": 9, \"new\": [\"a\", \"b\"]}");
}

TEST(JsonSetters, OwnershipOnSuccessAndFailure) {
  Json json;
  ASSERT_TRUE(json.Create(false));
  json_t* root = json.GetRoot();

  // Without ownership the document takes its own reference.
  json_t* shared = json_integer(1);
  ASSERT_TRUE(Json::Set(root, L"shared", shared, false));
  EXPECT_EQ(Refs(shared), 2u);
  // Replacing the member drops the document's reference only.
  ASSERT_TRUE(Json::SetBool(root, L"shared", true));
  EXPECT_EQ(Refs(shared), 1u);

  // A failed store with ownership releases the caller's reference exactly once.
  json_t* value = json_string("v");
  json_incref(value);
  json_incref(value);
  ASSERT_EQ(Refs(value), 3u);
  EXPECT_FALSE(Json::Set(json_true(), L"k", value, true));
  EXPECT_EQ(Refs(value), 2u);
  EXPECT_FALSE(Json::Set(nullptr, L"k", value, true));
  EXPECT_EQ(Refs(value), 1u);
  // A failed store without ownership leaves the count as it was.
  EXPECT_FALSE(Json::Set(nullptr, L"k", value, false));
  EXPECT_EQ(Refs(value), 1u);
  json_incref(value);
  EXPECT_FALSE(Json::AppendValue(root, value));
  EXPECT_EQ(Refs(value), 1u);
  Json::Release(value);
  Json::Release(shared);
  Json::Release(nullptr);
  Json::Release(json_null());

  EXPECT_FALSE(Json::SetString(nullptr, L"k", L"v"));
  EXPECT_EQ(Json::AddObject(json_true(), L"k"), nullptr);
  EXPECT_EQ(Json::AddArray(nullptr, L"k"), nullptr);
}

TEST(JsonSetters, InPlaceChangesAndArrays) {
  Json json;
  ASSERT_TRUE(json.Parse(L"{\"n\": 1, \"r\": 1.5, \"s\": \"a\", \"b\": true}"));
  json_t* n = json.Get(L"n");
  json_t* s = json.Get(L"s");
  EXPECT_TRUE(Json::SetIntegerValue(n, 42));
  EXPECT_EQ(json.Get(L"n"), n);
  EXPECT_EQ(Json::GetInteger(n, 0), 42);
  EXPECT_FALSE(Json::SetIntegerValue(json.Get(L"r"), 2));
  EXPECT_FALSE(Json::SetIntegerValue(s, 2));
  EXPECT_TRUE(Json::SetStringValue(s, L"\x00E9t\x00E9"));
  EXPECT_EQ(Json::GetString(json.Get(L"s"), L""), L"\x00E9t\x00E9");
  EXPECT_FALSE(Json::SetStringValue(json.Get(L"b"), L"x"));
  EXPECT_FALSE(Json::SetStringValue(nullptr, L"x"));

  json_t* list = json.AddArray(L"list");
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(Json::AppendString(list, L"one"));
  json_t* item = Json::AppendObject(list);
  ASSERT_NE(item, nullptr);
  EXPECT_TRUE(Json::SetInteger(item, L"x", -5));
  EXPECT_TRUE(Json::AppendValue(list, json_integer(3)));
  EXPECT_FALSE(Json::AppendString(n, L"no"));
  EXPECT_EQ(Json::AppendObject(n), nullptr);
  json_t* nested = Json::AddObject(json.GetRoot(), L"nested");
  EXPECT_TRUE(Json::SetStringArray(nested, L"texts", {L"a", L"", L"c"}));
  EXPECT_TRUE(json.SetString(L"s2", L"v"));
  EXPECT_TRUE(json.SetBool(L"b", false));

  EXPECT_TRUE(Json::Remove(json.GetRoot(), L"r"));
  EXPECT_FALSE(Json::Remove(json.GetRoot(), L"r"));
  EXPECT_FALSE(Json::Remove(list, L"r"));
  EXPECT_EQ(json.ToText(false, nullptr, true),
            L"{\"n\":42,\"s\":\"\x00E9t\x00E9\",\"b\":false,\"list\":[\"one\",{\"x\":-5},3],"
            L"\"nested\":{\"texts\":[\"a\",\"\",\"c\"]},\"s2\":\"v\"}");
}

TEST(JsonText, IndentCompactAndAscii) {
  Json json;
  ASSERT_TRUE(json.Parse(L"{\"a\": {\"b\": 1, \"c\": [true]}, \"d\": \"\x0416\"}"));
  EXPECT_EQ(json.ToText(true, nullptr, false),
            L"{\n    \"a\": {\n        \"b\": 1,\n        \"c\": [\n            true\n        ]\n    },\n"
            L"    \"d\": \"\x0416\"\n}");
  EXPECT_EQ(json.ToText(false, nullptr, false), L"{\"a\": {\"b\": 1, \"c\": [true]}, \"d\": \"\x0416\"}");
  EXPECT_EQ(json.ToText(false, json.Get(L"a"), true), L"{\"b\":1,\"c\":[true]}");
  EXPECT_EQ(json.ToTextUtf8(false, json.Get(L"d"), false, true), "\"\\u0416\"");
  EXPECT_EQ(json.ToTextUtf8(false, json.Get(L"d"), false, false), "\"\xD0\x96\"");
}

// Random text over the whole range of code points, surrogate pairs included.
std::wstring RandomText(std::mt19937& random) {
  std::uniform_int_distribution<int> length(0, 24);
  std::uniform_int_distribution<unsigned> plane(0, 3);
  std::wstring text;
  for (int i = length(random); i > 0; --i) {
    unsigned kind = plane(random);
    if (kind == 0) {
      text.push_back(static_cast<wchar_t>(std::uniform_int_distribution<int>(0x20, 0x7E)(random)));
    } else if (kind == 1) {
      text.push_back(static_cast<wchar_t>(std::uniform_int_distribution<int>(0x80, 0x7FF)(random)));
    } else if (kind == 2) {
      unsigned c = std::uniform_int_distribution<unsigned>(0x800, 0xFFFD)(random);
      if (c >= 0xD800 && c <= 0xDFFF) c -= 0x1000;
      text.push_back(static_cast<wchar_t>(c));
    } else {
      unsigned c = std::uniform_int_distribution<unsigned>(0x10000, 0x10FFFF)(random) - 0x10000;
      text.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
      text.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    }
  }
  return text;
}

TEST(JsonFile, NonAsciiValuesRoundTripInNonLatin1Folder) {
  TempFolder folder;
  ASSERT_TRUE(folder.Created());
  const std::wstring path = folder.Path(L"\x0434\x043E\x043A.json");

  std::mt19937 random(20240601);
  std::vector<std::pair<std::wstring, std::wstring>> members = {
      {L"latin", L"caf\x00E9"}, {L"cyrillic", L"\x0416"}, {L"emoji", L"\xD83D\xDE00"}, {L"\x00E9t\x00E9", L"key"}};
  for (int i = 0; i < 200; ++i) members.emplace_back(utils::FormatString(L"r%d", i), RandomText(random));

  {
    Json json;
    ASSERT_TRUE(json.Create(false));
    for (const auto& m : members) ASSERT_TRUE(json.SetString(m.first, m.second));
    ASSERT_TRUE(json.SaveFile(path));
    // Through text as well.
    Json copy;
    ASSERT_TRUE(copy.Parse(json.ToText()));
    for (const auto& m : members) EXPECT_EQ(Json::GetString(copy.Get(m.first), L"?"), m.second) << m.first;
  }
  Json json;
  ASSERT_TRUE(json.OpenFile(path, true)) << json.GetError();
  for (const auto& m : members) EXPECT_EQ(Json::GetString(json.Get(m.first), L"?"), m.second) << m.first;
  StringList keys = Json::GetKeys(json.GetRoot());
  ASSERT_EQ(keys.size(), members.size());
  EXPECT_EQ(keys[3], L"\x00E9t\x00E9");
}

TEST(JsonFile, SavedFormatAndCloseWritesBackOnlyWritableFiles) {
  TempFolder folder;
  ASSERT_TRUE(folder.Created());
  const std::wstring path = folder.Path(L"doc.json");
  ASSERT_TRUE(WriteBytes(path, "{\"a\": 1}"));

  {
    Json json;
    ASSERT_TRUE(json.OpenFile(path, false));
    EXPECT_EQ(json.GetSourceKind(), Json::kSourceFile);
    ASSERT_TRUE(json.SetString(L"name", L"\x00E9\nx"));
    ASSERT_NE(json.AddArray(L"list"), nullptr);
    ASSERT_TRUE(json.SetBool(L"flag", true));
  }
  // One line, jansson's separators, UTF-8, no trailing newline, no temporary left behind.
  EXPECT_EQ(ReadBytes(path), "{\"a\": 1, \"name\": \"\xC3\xA9\\nx\", \"list\": [], \"flag\": true}");
  EXPECT_EQ(folder.Entries(), StringList{L"doc.json"});

  {
    Json json;
    ASSERT_TRUE(json.OpenFile(path, true));
    ASSERT_TRUE(json.SetBool(L"changed", true));
    EXPECT_TRUE(json.Close());
    EXPECT_EQ(json.GetRoot(), nullptr);
  }
  {
    Json json;
    ASSERT_TRUE(json.Parse(L"{\"b\": 2}"));
    EXPECT_TRUE(json.SaveFile(folder.Path(L"other.json"), json.Get(L"b")));
    EXPECT_FALSE(json.SaveFile(L""));
  }
  EXPECT_EQ(ReadBytes(path), "{\"a\": 1, \"name\": \"\xC3\xA9\\nx\", \"list\": [], \"flag\": true}");
  EXPECT_EQ(ReadBytes(folder.Path(L"other.json")), "2");
}

TEST(JsonFile, FailedSaveLeavesTheOldFileIntact) {
  TempFolder folder;
  ASSERT_TRUE(folder.Created());
  const std::wstring path = folder.Path(L"config.json");
  const std::string old_bytes = "{\"old\": \"contents\"}";
  ASSERT_TRUE(WriteBytes(path, old_bytes));

  // The dump fails partway: a large member is written before the string jansson rejects.
  Json json;
  ASSERT_TRUE(json.Create(false));
  ASSERT_TRUE(json.SetString(L"first", std::wstring(100000, L'x')));
  ASSERT_TRUE(Json::Set(json.GetRoot(), L"broken", json_string_nocheck("\xFF\xFE"), true));
  EXPECT_FALSE(json.SaveFile(path));
  EXPECT_EQ(ReadBytes(path), old_bytes);
  EXPECT_EQ(folder.Entries(), StringList{L"config.json"});

  // The swap itself fails while another handle keeps the target from being replaced.
  ASSERT_TRUE(Json::Remove(json.GetRoot(), L"broken"));
  HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(json.SaveFile(path));
  CloseHandle(holder);
  EXPECT_EQ(ReadBytes(path), old_bytes);
  EXPECT_EQ(folder.Entries(), StringList{L"config.json"});

  // A save into a folder that does not exist creates nothing.
  EXPECT_FALSE(json.SaveFile(folder.Path(L"absent\\config.json")));
  EXPECT_TRUE(json.SaveFile(path));
  EXPECT_EQ(ReadBytes(path).size(), 100000u + 13u);
}

}  // namespace
