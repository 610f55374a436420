#pragma once
// The product's four-part version number with its beta and alpha marks, parsed from dotted text
// ("4.1.2.3 beta") and written back in the same form.

#include <cstdint>
#include <string>

namespace utils {

class VersionNumber {
 public:
  VersionNumber() = default;
  explicit VersionNumber(const std::wstring& text);

  // Fills the fields from dotted text; fields the text does not give stay as they were. The marks
  // are read only from the words that follow the revision in a text of four dotted parts.
  void Parse(const std::wstring& text);
  // "%ld.%ld.%ld.%ld" followed by " beta" and " alpha" for the marks that are set.
  std::wstring ToString() const;

  int32_t major = 0;
  int32_t minor = 0;
  int32_t build = 0;
  int32_t revision = 0;
  bool beta = false;
  bool alpha = false;
};

}  // namespace utils
