/*
 * Feeds JSON texts to a ConfigData and checks what its paths, setters and saved text give back. A
 * test starts with a default tree set but nothing loaded. SetText or SetAnsiText stores a text,
 * and Unserialize merges it with the tree and decides which paths answer. Getters and setters then
 * work on that document, and Serialize turns it back into the text GetText returns. The order
 * matters: a tree counts only from the next load, and a setter's change reaches the text only
 * through Serialize.
 */
#include "core/config/config_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "foundation/json/json.h"

using sdk::core::ConfigData;
using sdk::core::ConfigPathEntry;
using sdk::core::ConfigTreeNode;
using sdk::core::EventValue;
using utils::StringList;
using utils::containers::Json;

namespace {

// config: count 5, version "1.0"
//   info: id ""
//   settings: auto_start false, excluded ["a", "b"], language "en", level 3, (a pointer: no path)
//     scanner: depth 2
ConfigTreeNode MakeTree() {
  // The references are taken in an order that keeps them usable: root gets no child after config,
  // and config gets none after settings, so no sibling is added while a reference is still being
  // filled.
  ConfigTreeNode root;
  ConfigTreeNode& config = root.AddChild(L"config");
  // version goes in before count, yet kDefaultText has count first: the saved order of keys is not
  // the order of insertion.
  config.AddItem(L"version", EventValue(L"1.0"));
  config.AddItem(L"count", EventValue(static_cast<int64_t>(5)));
  config.AddChild(L"info").AddItem(L"id", EventValue(L""));
  ConfigTreeNode& settings = config.AddChild(L"settings");
  settings.AddItem(L"auto_start", EventValue(false));
  settings.AddItem(L"excluded", EventValue(StringList{L"a", L"b"}));
  settings.AddItem(L"language", EventValue(L"en"));
  settings.AddItem(L"level", EventValue(static_cast<int64_t>(3)));
  // Only the type of this value counts. It is the tree's one key of an unsupported tag, absent
  // from both kPaths and kDefaultText; the tests never follow the address, which is that of a
  // local.
  settings.AddItem(L"pointer", EventValue(static_cast<void*>(&root)));
  settings.AddChild(L"scanner").AddItem(L"depth", EventValue(static_cast<int64_t>(2)));
  return root;
}

// The exact text Serialize must write for the untouched tree: four spaces per level, one array
// element per line, plain \n and no newline at the end. Tests compare it whole, so a change to the
// tree or to the writer's layout has to be made here too.
const wchar_t kDefaultText[] =
    L"{\n"
    L"    \"config\": {\n"
    L"        \"count\": 5,\n"
    L"        \"version\": \"1.0\",\n"
    L"        \"info\": {\n"
    L"            \"id\": \"\"\n"
    L"        },\n"
    L"        \"settings\": {\n"
    L"            \"auto_start\": false,\n"
    L"            \"excluded\": [\n"
    L"                \"a\",\n"
    L"                \"b\"\n"
    L"            ],\n"
    L"            \"language\": \"en\",\n"
    L"            \"level\": 3,\n"
    L"            \"scanner\": {\n"
    L"                \"depth\": 2\n"
    L"            }\n"
    L"        }\n"
    L"    }\n"
    L"}";

// One path for each key of MakeTree that can be reached, with the leading slash the lookups
// require. A key added to the tree needs its path here, or ExpectDefaults will not look for it.
const wchar_t* const kPaths[] = {L"/config/count",
                                 L"/config/version",
                                 L"/config/info/id",
                                 L"/config/settings/auto_start",
                                 L"/config/settings/excluded",
                                 L"/config/settings/language",
                                 L"/config/settings/level",
                                 L"/config/settings/scanner/depth"};

class ConfigDataTest : public ::testing::Test {
 protected:
  // Sets the tree without loading, so a test can still see the state before the first Unserialize.
  void SetUp() override { data.SetDefaultTree(MakeTree()); }

  // Returns Unserialize's own answer. False does not mean there is no document: after an unusable
  // text the defaults are in place, which is why several tests expect false here and then go on
  // reading and writing.
  bool Load(const std::wstring& text, bool keep_if_empty = false) {
    data.SetText(text);
    return data.Unserialize(keep_if_empty);
  }
  std::wstring Saved() {
    // EXPECT rather than ASSERT, because this method returns a value. If Serialize fails, the
    // failure is recorded and the text set earlier is returned. On success the object's own text
    // is replaced as well.
    EXPECT_TRUE(data.Serialize());
    return data.GetText();
  }
  void ExpectDefaults() {
    // Presence is checked first because a missing path also reads as false, 0 or an empty string;
    // the getter for auto_start alone could not tell its default from a missing entry.
    for (const wchar_t* path : kPaths) EXPECT_TRUE(data.FindPath(path)) << path;
    EXPECT_FALSE(data.GetBool(L"/config/settings/auto_start"));
    EXPECT_EQ(data.GetNumber(L"/config/count"), 5);
    EXPECT_EQ(data.GetNumber(L"/config/settings/scanner/depth"), 2);
    EXPECT_EQ(data.GetString(L"/config/version"), L"1.0");
    EXPECT_EQ(data.GetStringList(L"/config/settings/excluded"), (StringList{L"a", L"b"}));
  }

  ConfigData data;
};

TEST_F(ConfigDataTest, NothingAnswersBeforeTheFirstLoad) {
  EXPECT_FALSE(data.FindPath(L"/config/count"));
  EXPECT_EQ(data.GetNumber(L"/config/count"), 0);
  // The tree already names count, but without a load there is no document to write to, so the
  // setter refuses.
  EXPECT_FALSE(data.SetNumber(L"/config/count", 1));
  data.SetText(L"{\"kept\": 1}");
  // A stored text that was not loaded does not count as a document either: Serialize fails and
  // must leave that text as it was.
  EXPECT_FALSE(data.Serialize());
  EXPECT_EQ(data.GetText(), L"{\"kept\": 1}");
}

TEST_F(ConfigDataTest, EmptyInvalidOrArrayTextGivesTheDefaults) {
  // An empty text, two that do not parse, and one that is valid JSON but whose root is not an
  // object. The load fails for all four in the same way.
  const wchar_t* const texts[] = {L"", L"{", L"[1, 2]", L"{\"config\": }"};
  for (const wchar_t* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Load(text));
    // The failed load keeps the text it was given, although the document now holds the defaults.
    // The text changes only when Saved serializes below.
    EXPECT_EQ(data.GetText(), text);
    ExpectDefaults();
    EXPECT_EQ(Saved(), kDefaultText);
  }
  // Keys of an unsupported tag, paths of objects and paths spelled differently have no entry.
  const wchar_t* const missing[] = {L"/config/settings/pointer", L"/config/settings", L"/config",
                                    L"/config/Settings/auto_start", L"/config/settings/auto_start/",
                                    L"config/settings/auto_start", L""};
  for (const wchar_t* path : missing) {
    EXPECT_FALSE(data.FindPath(path)) << path;
    // auto_start is a boolean, so for its misspelled paths the type cannot be the reason for the
    // refusal: only the letter case, the extra slash at the end or the missing one at the start
    // can.
    EXPECT_FALSE(data.SetBool(path, true)) << path;
  }
}

TEST_F(ConfigDataTest, DocumentIsBroughtInLineWithTheTree) {
  // The load succeeds because the root is an object, however many members are wrong. Here version,
  // auto_start, info and scanner have the wrong type, language and id are missing, and count,
  // excluded and level fit.
  EXPECT_TRUE(Load(
      L"{\"config\": {\"version\": 5, \"count\": 2.5, \"custom\": \"stays\", \"info\": [1],"
      L" \"settings\": {\"auto_start\": \"yes\", \"excluded\": [1, \"a\", true], \"level\": 9,"
      L" \"custom\": \"kept\", \"scanner\": 7}}, \"other\": {\"x\": 1}}"));
  // Wrong types are replaced by the default; fitting members stay, a real included.
  EXPECT_EQ(data.GetString(L"/config/version"), L"1.0");
  EXPECT_FALSE(data.GetBool(L"/config/settings/auto_start"));
  EXPECT_EQ(data.GetNumber(L"/config/settings/level"), 9);
  // 2.5 is a number and therefore stays in the document, but the integer getter gives 0 for it,
  // not 2, and the setter refuses to overwrite it. The saved text below still has 2.5.
  EXPECT_EQ(data.GetNumber(L"/config/count"), 0);
  EXPECT_FALSE(data.SetNumber(L"/config/count", 4));
  // Of [1, "a", true] only the string comes back; elements of other types do not make the list
  // fail.
  EXPECT_EQ(data.GetStringList(L"/config/settings/excluded"), StringList{L"a"});
  // The 7 in the scanner's place is replaced by an object, which then gets its default depth.
  EXPECT_EQ(data.GetNumber(L"/config/settings/scanner/depth"), 2);
  // An empty string is also the answer for a missing path, so this alone does not prove that [1]
  // was replaced; the type check on the saved info does.
  EXPECT_EQ(data.GetString(L"/config/info/id"), L"");
  // Members the tree does not name stay in the document but are not reachable.
  EXPECT_EQ(data.GetString(L"/config/settings/custom"), L"");
  EXPECT_FALSE(data.SetString(L"/config/settings/custom", L"x"));

  Json saved;
  // The saved text is read by a separate Json object, since ConfigData has no path for the members
  // the tree does not name. These lookups take the separator as an argument and start without a
  // slash.
  ASSERT_TRUE(saved.Parse(Saved()));
  EXPECT_EQ(Json::GetString(saved.GetPath(L"config/settings/custom", L"/"), L""), L"kept");
  EXPECT_EQ(Json::GetString(saved.GetPath(L"config/custom", L"/"), L""), L"stays");
  EXPECT_DOUBLE_EQ(Json::GetNumber(saved.GetPath(L"config/count", L"/"), 0), 2.5);
  EXPECT_EQ(Json::GetInteger(saved.GetPath(L"other/x", L"/"), 0), 1);
  // GetBool would give false for a leftover "yes" as well; the type in the saved text shows that a
  // real false took its place.
  EXPECT_EQ(Json::GetType(saved.GetPath(L"config/settings/auto_start", L"/")), Json::kTypeFalse);
  EXPECT_EQ(Json::GetType(saved.GetPath(L"config/info", L"/")), Json::kTypeObject);

  // A boolean of the right type stays.
  EXPECT_TRUE(Load(L"{\"config\": {\"settings\": {\"auto_start\": true}}}"));
  EXPECT_TRUE(data.GetBool(L"/config/settings/auto_start"));
}

TEST_F(ConfigDataTest, SettersChangeTheDocument) {
  // The empty text fails to load but leaves the defaults, and those are the document the setters
  // below write to.
  ASSERT_FALSE(Load(L""));
  EXPECT_TRUE(data.SetBool(L"/config/settings/auto_start", true));
  EXPECT_TRUE(data.GetBool(L"/config/settings/auto_start"));
  EXPECT_TRUE(data.SetNumber(L"/config/count", -7));
  EXPECT_EQ(data.GetNumber(L"/config/count"), -7);
  // The string mixes a Latin-1 letter, a character beyond Latin-1 and a surrogate pair, so a loss
  // at any of these widths shows in the comparisons below.
  EXPECT_TRUE(data.SetString(L"/config/version", L"caf\x00E9 \x0416 \xD83D\xDE00"));
  // The backslash has to be escaped in JSON, unlike the non-ASCII characters, and must still come
  // back as a single one.
  EXPECT_TRUE(data.SetStringList(L"/config/settings/excluded", {L"C:\\\x00E9", L"\x65E5\x672C"}));
  EXPECT_EQ(data.GetStringList(L"/config/settings/excluded"), (StringList{L"C:\\\x00E9", L"\x65E5\x672C"}));
  // Setters leave the text alone until the next Serialize.
  EXPECT_EQ(data.GetText(), L"");

  // Non-ASCII is written as it is, not escaped, and reads back after a reload.
  std::wstring text = Saved();
  EXPECT_NE(text.find(L"caf\x00E9 \x0416 \xD83D\xDE00"), std::wstring::npos);
  // A second object receives nothing but the saved text, so its answers cannot come from values
  // the setters left in memory.
  ConfigData reloaded;
  reloaded.SetDefaultTree(MakeTree());
  reloaded.SetText(text);
  ASSERT_TRUE(reloaded.Unserialize(false));
  EXPECT_TRUE(reloaded.GetBool(L"/config/settings/auto_start"));
  EXPECT_EQ(reloaded.GetNumber(L"/config/count"), -7);
  EXPECT_EQ(reloaded.GetString(L"/config/version"), L"caf\x00E9 \x0416 \xD83D\xDE00");
  EXPECT_EQ(reloaded.GetStringList(L"/config/settings/excluded"), (StringList{L"C:\\\x00E9", L"\x65E5\x672C"}));
}

TEST_F(ConfigDataTest, WritesOfTheWrongType) {
  ASSERT_FALSE(Load(L""));
  // Refused: nothing changes.
  EXPECT_FALSE(data.SetBool(L"/config/version", true));
  // SetBool and SetStringList refuse members that hold a number or a string, while SetNumber and
  // SetString accept only a member of their own type.
  EXPECT_FALSE(data.SetBool(L"/config/count", true));
  EXPECT_FALSE(data.SetNumber(L"/config/settings/auto_start", 1));
  EXPECT_FALSE(data.SetNumber(L"/config/settings/excluded", 1));
  EXPECT_FALSE(data.SetString(L"/config/settings/auto_start", L"x"));
  EXPECT_FALSE(data.SetString(L"/config/settings/excluded", L"x"));
  EXPECT_FALSE(data.SetNumber(L"/config/version", 1));
  EXPECT_FALSE(data.SetString(L"/config/count", L"x"));
  EXPECT_FALSE(data.SetStringList(L"/config/count", {L"x"}));
  // Comparing the whole text shows that none of the refused calls changed the document.
  EXPECT_EQ(Saved(), kDefaultText);

  // Booleans and lists are replaced whole, so these go through with the other type.
  EXPECT_TRUE(data.SetBool(L"/config/settings/excluded", true));
  // The list's member is now a boolean, so the list getter finds no strings and gives an empty
  // list; the path itself still exists.
  EXPECT_TRUE(data.GetStringList(L"/config/settings/excluded").empty());
  EXPECT_TRUE(data.SetStringList(L"/config/settings/auto_start", {L"on"}));
  EXPECT_FALSE(data.GetBool(L"/config/settings/auto_start"));
  EXPECT_EQ(data.GetStringList(L"/config/settings/auto_start"), StringList{L"on"});
  // The next load puts the defaults back.
  data.SetText(Saved());
  // True although two members have the wrong type: the root is an object, and the load puts the
  // default list and the default false back in their places.
  EXPECT_TRUE(data.Unserialize(false));
  ExpectDefaults();
}

TEST_F(ConfigDataTest, KeepIfEmptyKeepsTheLoadedDocument) {
  ASSERT_TRUE(Load(L"{\"config\": {\"count\": 11}}"));
  // The answer is false with either flag; the flag only decides which document remains. After the
  // count of 11 it is the loaded one here, and the defaults with count 5 below.
  EXPECT_FALSE(Load(L"", true));
  EXPECT_EQ(data.GetNumber(L"/config/count"), 11);
  EXPECT_FALSE(Load(L"", false));
  EXPECT_EQ(data.GetNumber(L"/config/count"), 5);
  // A new tree counts from the next load only.
  ConfigTreeNode tree = MakeTree();
  tree.AddChild(L"config").AddItem(L"added", EventValue(true));
  data.SetDefaultTree(tree);
  // The paths still come from the last load, so the new key has no entry although the tree already
  // names it.
  EXPECT_FALSE(data.FindPath(L"/config/added"));
  // An empty object is a valid document, unlike an empty text: the load succeeds and fills in
  // every key. The true read next can only be the new default, since a missing boolean reads as
  // false.
  EXPECT_TRUE(Load(L"{}"));
  EXPECT_TRUE(data.GetBool(L"/config/added"));
}

// The store hands over its file's bytes as 8-bit text: every answer is what the same text given
// as wide text (one code unit per byte) gives.
TEST_F(ConfigDataTest, AnsiTextLoadsAsItsWideForm) {
  // The second and third texts contain a NUL, so their lengths are given: 30 + 1 + 30 = 61 and 1 +
  // 14 = 15. The text ends at the NUL, which leaves version "2.0" for the one and an empty text
  // for the other. The fourth lacks its closing braces.
  const std::string texts[] = {
      "{\"config\": {\"version\": \"caf\xE9\", \"count\": 9, \"settings\": {\"excluded\": [\"\xFC\", 1, \"b\xDF\"], "
      "\"language\": \"\xA0\xFF\", \"auto_start\": true, \"custom\": \"\xE9\"}}}",
      std::string("{\"config\": {\"version\": \"2.0\"}}\0{\"config\": {\"version\": \"3.0\"}}", 61),
      std::string("\0{\"config\": {}}", 15),
      "{\"config\": {\"version\": \"caf\xE9\"",
      "[1, 2]",
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::wstring wide;
    // The step through unsigned char keeps a byte such as 0xE9 at 0x00E9; where char is signed, a
    // direct cast would extend the sign and give 0xFFE9.
    for (char c : text) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    // Without a NUL, find gives npos and substr takes the whole text.
    const std::wstring wide_text = wide.substr(0, wide.find(L'\0'));
    ConfigData from_wide;
    from_wide.SetDefaultTree(MakeTree());
    from_wide.SetText(wide_text);
    const bool wide_loaded = from_wide.Unserialize(false);

    // data is reused for each text while from_wide is new each time, so anything left over from
    // the previous text would show as a difference.
    data.SetAnsiText(text);
    EXPECT_EQ(data.GetText(), wide_text);
    EXPECT_EQ(data.Unserialize(false), wide_loaded);
    EXPECT_EQ(data.GetText(), wide_text);
    EXPECT_EQ(data.GetString(L"/config/version"), from_wide.GetString(L"/config/version"));
    EXPECT_EQ(data.GetNumber(L"/config/count"), from_wide.GetNumber(L"/config/count"));
    EXPECT_EQ(data.GetBool(L"/config/settings/auto_start"), from_wide.GetBool(L"/config/settings/auto_start"));
    EXPECT_EQ(data.GetStringList(L"/config/settings/excluded"), from_wide.GetStringList(L"/config/settings/excluded"));
    EXPECT_EQ(data.GetString(L"/config/settings/language"), from_wide.GetString(L"/config/settings/language"));
    // The comma operator serializes from_wide before its text is read; without that, GetText would
    // still give the input.
    EXPECT_EQ(Saved(), (from_wide.Serialize(), from_wide.GetText()));
  }
  data.SetAnsiText("{\"config\": {\"version\": \"caf\xE9\"}}");
  ASSERT_TRUE(data.Unserialize(false));
  EXPECT_EQ(data.GetString(L"/config/version"), L"caf\u00e9");

  // An empty 8-bit text after a load keeps the document when asked to.
  data.SetAnsiText(std::string("\0{}", 3));
  // The three bytes start with a NUL, so the text counts as empty despite the {} behind it.
  EXPECT_FALSE(data.Unserialize(true));
  EXPECT_EQ(data.GetString(L"/config/version"), L"caf\u00e9");
  EXPECT_EQ(data.GetText(), L"");
  // A text set as wide text afterwards is the one loaded.
  data.SetText(L"{\"config\": {\"version\": \"wide\"}}");
  ASSERT_TRUE(data.Unserialize(false));
  EXPECT_EQ(data.GetString(L"/config/version"), L"wide");
}

TEST_F(ConfigDataTest, KeyAndChildOfOneNameLeaveNoStaleEntry) {
  ConfigTreeNode tree;
  ConfigTreeNode& config = tree.AddChild(L"config");
  config.AddItem(L"x", EventValue(static_cast<int64_t>(5)));
  // For this document the key x accepts the number 1, then the child x needs an object in the same
  // place and replaces it. k is not in that new object and gets its default of 6.
  config.AddChild(L"x").AddItem(L"k", EventValue(static_cast<int64_t>(6)));
  data.SetDefaultTree(tree);
  EXPECT_TRUE(Load(L"{\"config\": {\"x\": 1}}"));
  // The object of the child took the member's place: the key's path must not point at it.
  EXPECT_FALSE(data.FindPath(L"/config/x"));
  EXPECT_FALSE(data.SetNumber(L"/config/x", 2));
  EXPECT_EQ(data.GetNumber(L"/config/x/k"), 6);
  ConfigPathEntry entry;
  ASSERT_TRUE(data.FindPath(L"/config/x/k", &entry));
  // The entry of this integer comes with its member alone: no parent and no key are filled in.
  EXPECT_EQ(entry.parent, nullptr);
  EXPECT_EQ(entry.key, L"");
  EXPECT_EQ(Json::GetInteger(entry.member, 0), 6);
}

// Reloads on one thread while others read and write: every access must see a whole document,
// one of the two texts, never a freed member.
TEST_F(ConfigDataTest, ConcurrentReloadAndAccess) {
  const std::wstring first = L"{\"config\": {\"version\": \"first\", \"settings\": {\"excluded\": [\"x\"]}}}";
  const std::wstring second = L"{\"config\": {\"version\": \"second\", \"settings\": {\"excluded\": [\"y\", \"z\"]}}}";
  // Asserted before any thread exists: returning early with joinable threads in the vector would
  // end in std::terminate.
  ASSERT_TRUE(Load(first));
  std::atomic<bool> stop(false);
  std::atomic<int> bad(0);
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    // i is copied because the loop goes on changing it; the rest is captured by reference and
    // outlives the threads, which are joined before the test returns.
    readers.emplace_back([&, i] {
      while (!stop.load()) {
        std::wstring version = data.GetString(L"/config/version");
        if (version != L"first" && version != L"second" && version != L"written") ++bad;
        size_t count = data.GetStringList(L"/config/settings/excluded").size();
        // The texts hold one or two entries and the writer's list has one, so 0 would mean that a
        // reader saw a document without its list.
        if (count < 1 || count > 2) ++bad;
        // Only the first thread writes. Its changes last until the next reload, so "written" is a
        // valid version to read too.
        if (i == 0) {
          data.SetString(L"/config/version", L"written");
          data.SetStringList(L"/config/settings/excluded", {L"w"});
          data.SetBool(L"/config/settings/auto_start", true);
        }
        data.GetBool(L"/config/settings/auto_start");
        data.GetNumber(L"/config/count");
      }
    });
  }
  for (int n = 0; n < 3000; ++n) {
    // Even rounds load the second text and odd ones the first, so each round replaces the document
    // with a different one.
    Load(n % 2 == 0 ? second : first);
    if (n % 100 == 0) data.Serialize();
  }
  // Must come before the joins, since the readers loop until they see it.
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
