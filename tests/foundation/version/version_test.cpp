/*
 * Checks how version numbers are read from text and how parsed JSON is copied into a tree of
 * JsonNode values. The version tests compare each parsed field and the text written back. The JSON
 * tests parse a document, convert its root and either flatten the tree to one line with Dump or
 * walk it directly. They also cover a tree used after its document is gone and a deeply nested
 * one.
 */
#include <gtest/gtest.h>
#include <jansson.h>

#include <string>

#include "foundation/json/json.h"
#include "foundation/version/json_node.h"
#include "foundation/version/version_number.h"

using utils::VersionNumber;
using utils::containers::Json;
using utils::containers::JsonNode;
using utils::containers::JsonNodeFromDocument;

namespace {

TEST(VersionNumberTest, ParsesDottedTextAndMarks) {
  // The written text is what ToString must give back. It always has four parts and puts beta
  // before alpha, so it can differ from the input.
  struct Case {
    const wchar_t* text;
    int32_t major, minor, build, revision;
    bool beta, alpha;
    const wchar_t* written;
  };
  // 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits; it is expected at 2147483647
  // instead. The 23-digit part is expected as 0. The lowest int32_t is spelled as -2147483647 - 1
  // because 2147483648 does not fit an int.
  const Case cases[] = {
      {L"4.0.0.0", 4, 0, 0, 0, false, false, L"4.0.0.0"},
      {L"4.1.2.3 beta alpha", 4, 1, 2, 3, true, true, L"4.1.2.3 beta alpha"},
      {L"4.1.2.3 alpha beta", 4, 1, 2, 3, true, true, L"4.1.2.3 beta alpha"},
      {L"4.1.2.3 Beta", 4, 1, 2, 3, true, false, L"4.1.2.3 beta"},
      {L"4.1.2.3 ALPHA rc1", 4, 1, 2, 3, false, true, L"4.1.2.3 alpha"},
      // Marks only after a revision: three parts leave them unseen.
      {L"4.1.2 beta", 4, 1, 2, 0, false, false, L"4.1.2.0"},
      {L"1.2.3.   ", 1, 2, 3, 0, false, false, L"1.2.3.0"},
      {L"", 0, 0, 0, 0, false, false, L"0.0.0.0"},
      {L"abc", 0, 0, 0, 0, false, false, L"0.0.0.0"},
      // Empty parts vanish before the numbers are read.
      {L"..5..6", 5, 6, 0, 0, false, false, L"5.6.0.0"},
      {L"7", 7, 0, 0, 0, false, false, L"7.0.0.0"},
      {L"1.2.3.4.5", 1, 2, 3, 4, false, false, L"1.2.3.4"},
      {L"-1.2.3.4", -1, 2, 3, 4, false, false, L"-1.2.3.4"},
      // An answer body as it comes off the wire.
      {L"4.2.0.17\r\n", 4, 2, 0, 17, false, false, L"4.2.0.17"},
      // Parts beyond 32 bits are held at the limit, never wrapped to a small number.
      {L"4.0.0.4294967297", 4, 0, 0, 2147483647, false, false, L"4.0.0.2147483647"},
      {L"99999999999999999999999.1", 0, 1, 0, 0, false, false, L"0.1.0.0"},
      {L"-4294967297.0", -2147483647 - 1, 0, 0, 0, false, false, L"-2147483648.0.0.0"},
  };
  for (const Case& c : cases) {
    VersionNumber v(c.text);
    EXPECT_EQ(c.major, v.major) << c.text;
    EXPECT_EQ(c.minor, v.minor) << c.text;
    EXPECT_EQ(c.build, v.build) << c.text;
    EXPECT_EQ(c.revision, v.revision) << c.text;
    EXPECT_EQ(c.beta, v.beta) << c.text;
    EXPECT_EQ(c.alpha, v.alpha) << c.text;
    EXPECT_EQ(c.written, v.ToString()) << c.text;
  }
}

TEST(VersionNumberTest, StartsClearAndParseKeepsWhatTheTextDoesNotGive) {
  VersionNumber v;
  EXPECT_EQ(L"0.0.0.0", v.ToString());
  EXPECT_FALSE(v.beta);
  EXPECT_FALSE(v.alpha);

  // Parsing into a used object overwrites only the parts the text has. The second text sets 5 and
  // 6, while build 2, revision 3 and the beta mark stay from the first. A clean result needs a new
  // object.
  v.Parse(L"4.1.2.3 beta");
  v.Parse(L"5.6");
  EXPECT_EQ(L"5.6.2.3 beta", v.ToString());
}

// Writes members as position:key=value and puts a comma after each item, the last included.
// Numbers go through std::to_string, so 1 becomes 1.000000.
std::string Dump(const JsonNode& node) {
  switch (node.type) {
    case JsonNode::kNumber:
      return std::to_string(node.number);
    case JsonNode::kBoolean:
      return node.boolean ? "true" : "false";
    case JsonNode::kString:
      return "\"" + utils::WideToUtf8(node.text) + "\"";
    case JsonNode::kArray: {
      std::string out = "[";
      for (const JsonNode& item : node.items) out += Dump(item) + ",";
      return out + "]";
    }
    case JsonNode::kObject: {
      std::string out = "{";
      // Follows the container's own order, which the expected texts show to be by key; the
      // position printed with each member recovers the document's order.
      for (const auto& member : node.members) {
        out += std::to_string(member.second.position) + ":" + utils::WideToUtf8(member.second.key) + "=" +
               Dump(member.second.value) + ",";
      }
      return out + "}";
    }
    default:
      return "null";
  }
}

TEST(JsonNodeTest, CopiesDocumentsLeavingNullsOut) {
  struct Case {
    const wchar_t* json;
    std::string tree;
  };
  // A dropped null still uses up its position: in the first case b keeps 1 although a is gone, so
  // positions can have gaps. The last number is 2^53 + 1 in size, which a double cannot hold, so
  // it comes back as 9007199254740992.
  const Case cases[] = {
      {L"{\"a\": null, \"b\": [1, null, true]}", "{1:b=[1.000000,true,],}"},
      // Members ordered by key, each remembering its place in the document.
      {L"{\"z\": \"last\", \"m\": 2.5, \"a\": false}", "{2:a=false,1:m=2.500000,0:z=\"last\",}"},
      {L"[{\"x\": {}}, [], \"\\u041F\"]", "[{0:x={},},[],\"\xD0\x9F\",]"},
      {L"[null, null]", "[]"},
      {L"{\"n\": -9007199254740993}", "{0:n=-9007199254740992.000000,}"},
  };
  for (const Case& c : cases) {
    Json document;
    ASSERT_TRUE(document.Parse(c.json)) << utils::WideToUtf8(c.json);
    EXPECT_EQ(c.tree, Dump(JsonNodeFromDocument(document.GetRoot()))) << utils::WideToUtf8(c.json);
  }
  // A null pointer is accepted and gives a null node.
  EXPECT_EQ(JsonNode::kNull, JsonNodeFromDocument(nullptr).type);

  JsonNode text(L"value");
  EXPECT_EQ(JsonNode::kString, text.type);
  EXPECT_EQ(L"value", text.text);
}

TEST(JsonNodeTest, TreeOutlivesItsDocument) {
  // Declared outside the inner block, so it is read after the document has been destroyed. A node
  // that still pointed into the document would dangle here.
  JsonNode tree;
  {
    Json document;
    ASSERT_TRUE(document.Parse(L"{\"name\": \"tarvex\", \"list\": [\"a\", \"b\"]}"));
    tree = JsonNodeFromDocument(document.GetRoot());
  }
  // ASSERT stops the test before at() could throw on a missing key; the size check below guards
  // the index in the same way.
  ASSERT_EQ(1u, tree.members.count(L"name"));
  EXPECT_EQ(L"tarvex", tree.members.at(L"name").value.text);
  ASSERT_EQ(2u, tree.members.at(L"list").value.items.size());
  EXPECT_EQ(L"b", tree.members.at(L"list").value.items[1].text);
}

TEST(JsonNodeTest, DeepestParsableDocumentConverts) {
  // As deep as the parser accepts: the copy must not run out of stack on it.
  const int depth = 2000;
  // Builds 2000 opening brackets, the number 1 and 2000 closing brackets.
  std::wstring text(depth, L'[');
  text += L"1";
  text += std::wstring(depth, L']');
  Json document;
  ASSERT_TRUE(document.Parse(text)) << utils::WideToUtf8(document.GetError());
  JsonNode node = JsonNodeFromDocument(document.GetRoot());
  int seen = 0;
  const JsonNode* at = &node;
  // Goes down in a loop, not by recursion, so the check itself needs no stack per level. It ends
  // at the first node that is not a one-item array, which must be the number.
  while (at->type == JsonNode::kArray && at->items.size() == 1) {
    at = &at->items[0];
    ++seen;
  }
  EXPECT_EQ(depth, seen);
  EXPECT_EQ(JsonNode::kNumber, at->type);
}

}  // namespace
