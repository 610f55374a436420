#pragma once
// A self-contained tree of plain JSON values, copied out of a parsed document: it refers to no
// node of the document, so it outlives it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

typedef struct json_t json_t;

namespace utils {
namespace containers {

struct JsonNodeMember;

class JsonNode {
 public:
  enum Type : int32_t {
    kNull = 0,
    kNumber = 1,
    kBoolean = 2,
    kString = 3,
    kArray = 4,
    kObject = 5,
  };

  JsonNode() = default;
  explicit JsonNode(const std::wstring& text);

  int32_t type = kNull;
  double number = 0.0;
  bool boolean = false;
  std::wstring text;
  std::vector<JsonNode> items;
  // Ordered by key; each member also records where it stood in the document.
  std::map<std::wstring, JsonNodeMember> members;
};

struct JsonNodeMember {
  int32_t position = 0;
  std::wstring key;
  JsonNode value;
};

// Converts a document node (null for a missing one). Null members and null array elements are
// left out of the copy.
JsonNode JsonNodeFromDocument(json_t* node);

}  // namespace containers
}  // namespace utils
