#include "system/registry/registry_name.h"

namespace utils {
namespace system {

RegistryName::RegistryName(const std::wstring& text) {
  try {
    size_t start = 0;
    for (;;) {
      size_t nul = text.find(L'\0', start);
      if (nul == std::wstring::npos) {
        segments_.push_back(text.substr(start));
        break;
      }
      segments_.push_back(text.substr(start, nul - start));
      start = nul + 1;
    }
  } catch (...) {
    segments_.clear();
  }
}

RegistryName::RegistryName(const wchar_t* text) : RegistryName(std::wstring(text ? text : L"")) {}

RegistryName RegistryName::FromCallForm(const containers::ByteBuffer& buffer) {
  return RegistryName(BufferToStringList(buffer));
}

std::wstring RegistryName::Text() const { return JoinStrings(segments_, L"|"); }

containers::ByteBuffer RegistryName::CallForm() const { return containers::ByteBuffer::FromStringList(segments_); }

RegistryName& RegistryName::Join(const RegistryName& other) {
  if (other.segments_.empty()) return *this;
  if (segments_.empty()) {
    segments_ = other.segments_;
    return *this;
  }
  try {
    segments_.back() += other.segments_.front();
    segments_.insert(segments_.end(), other.segments_.begin() + 1, other.segments_.end());
  } catch (...) {
  }
  return *this;
}

RegistryName& RegistryName::AppendText(const std::wstring& text) {
  try {
    if (segments_.empty()) {
      segments_.push_back(text);
    } else {
      segments_.back() += text;
    }
  } catch (...) {
  }
  return *this;
}

bool RegistryName::operator==(const RegistryName& other) const { return ListEqualsNoCase(segments_, other.segments_); }

std::wstring JoinRegistryName(const RegistryName& name) { return name.Text(); }

RegistryName JoinRegistryNames(const RegistryName& first, const RegistryName& second) {
  RegistryName joined = first;
  joined.Join(second);
  return joined;
}

}  // namespace system
}  // namespace utils
