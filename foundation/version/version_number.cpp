#include "foundation/version/version_number.h"

#include <limits>

#include "foundation/text/wide_text.h"

namespace utils {

namespace {

// A number part read in radix 10; conversion stops at the first non-digit ("2 beta" gives 2).
// Values outside 32 bits are held at the nearest limit rather than wrapped, so that an
// oversized part can never read as a small, older version.
int32_t ReadPart(const std::wstring& text) {
  int64_t value = StringToInt64(text, 10);
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace

VersionNumber::VersionNumber(const std::wstring& text) { Parse(text); }

void VersionNumber::Parse(const std::wstring& text) {
  StringList parts = SplitString(text, L".");
  if (parts.size() > 0) major = ReadPart(parts[0]);
  if (parts.size() > 1) minor = ReadPart(parts[1]);
  if (parts.size() > 2) build = ReadPart(parts[2]);
  if (parts.size() < 4) return;

  StringList words = SplitString(parts[3], L" ");
  if (words.empty()) return;
  revision = ReadPart(words[0]);
  for (size_t i = 1; i < words.size(); ++i) {
    if (EqualsNoCase(words[i], L"beta")) beta = true;
    if (EqualsNoCase(words[i], L"alpha")) alpha = true;
  }
}

std::wstring VersionNumber::ToString() const {
  return FormatString(L"%ld.%ld.%ld.%ld%ls%ls", static_cast<long>(major), static_cast<long>(minor),
                      static_cast<long>(build), static_cast<long>(revision), beta ? L" beta" : L"",
                      alpha ? L" alpha" : L"");
}

}  // namespace utils
