#pragma once
// Registry key and value names as lists of segments. The Win32 registry functions take
// NUL-terminated names, so a name holding NUL characters is kept as the pieces between them and
// handed to the native calls in its "call form": every segment followed by one NUL.

#include <string>

#include "foundation/buffer/byte_buffer.h"
#include "foundation/text/wide_text.h"

namespace utils {
namespace system {

class RegistryName {
 public:
  RegistryName() = default;
  // One segment per NUL-separated piece of the text; a text without NUL is one segment
  // (backslashes are ordinary characters of a segment).
  RegistryName(const std::wstring& text);  // NOLINT: names are written as text everywhere
  RegistryName(const wchar_t* text);       // NOLINT
  explicit RegistryName(const StringList& segments) : segments_(segments) {}

  // The call form split at every NUL.
  static RegistryName FromCallForm(const containers::ByteBuffer& buffer);

  const StringList& Segments() const { return segments_; }
  size_t SegmentCount() const { return segments_.size(); }
  bool Empty() const { return segments_.empty(); }
  // Names that only the native calls can pass.
  bool HasSeveralSegments() const { return segments_.size() > 1; }

  // Display text: the segments joined with "|".
  std::wstring Text() const;
  // UTF-16 segments, each followed by one NUL (empty for a name without segments).
  containers::ByteBuffer CallForm() const;

  // Joins another name on: its first segment continues this name's last one, its other
  // segments follow as segments of their own.
  RegistryName& Join(const RegistryName& other);
  // Appends text to the last segment.
  RegistryName& AppendText(const std::wstring& text);

  // Same number of segments, each equal ignoring case.
  bool operator==(const RegistryName& other) const;
  bool operator!=(const RegistryName& other) const { return !(*this == other); }

 private:
  StringList segments_;
};

std::wstring JoinRegistryName(const RegistryName& name);
RegistryName JoinRegistryNames(const RegistryName& first, const RegistryName& second);

}  // namespace system
}  // namespace utils
