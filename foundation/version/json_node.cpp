#include "foundation/version/json_node.h"

#include <jansson.h>

#include "foundation/json/json.h"
#include "foundation/text/wide_text.h"

namespace utils {
namespace containers {

JsonNode::JsonNode(const std::wstring& value) : type(kString), text(value) {}

namespace {

JsonNode Convert(json_t* node) {
  JsonNode out;
  switch (Json::GetType(node)) {
    case Json::kTypeObject: {
      out.type = JsonNode::kObject;
      // Walks the members in the document's key order, which also gives each one's position.
      int32_t position = 0;
      for (void* it = json_object_iter(node); it != nullptr; it = json_object_iter_next(node, it), ++position) {
        JsonNode value = Convert(json_object_iter_value(it));
        if (value.type == JsonNode::kNull) continue;
        std::wstring key = Utf8ToWide(json_object_iter_key(it));
        JsonNodeMember member;
        member.position = position;
        member.key = key;
        member.value = std::move(value);
        out.members.emplace(std::move(key), std::move(member));
      }
      break;
    }
    case Json::kTypeArray:
      out.type = JsonNode::kArray;
      for (json_t* element : Json::GetArrayItems(node)) {
        JsonNode value = Convert(element);
        if (value.type != JsonNode::kNull) out.items.push_back(std::move(value));
      }
      break;
    case Json::kTypeString:
      out.type = JsonNode::kString;
      out.text = Json::GetString(node, L"");
      break;
    case Json::kTypeInteger:
    case Json::kTypeReal:
      out.type = JsonNode::kNumber;
      out.number = Json::GetNumber(node, 0.0);
      break;
    case Json::kTypeTrue:
    case Json::kTypeFalse:
      out.type = JsonNode::kBoolean;
      out.boolean = Json::GetBool(node, false);
      break;
    default:
      break;
  }
  return out;
}

}  // namespace

JsonNode JsonNodeFromDocument(json_t* node) {
  // The document's own parser bounds its depth, so the recursion is bounded too.
  try {
    return Convert(node);
  } catch (...) {
    // Out of memory part way: an empty tree rather than a partial one.
    return JsonNode();
  }
}

}  // namespace containers
}  // namespace utils
