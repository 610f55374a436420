/*
 * Owns a byte array that can be filled from raw memory, UTF-16 text or hex digits, extended, and
 * read back as text, hex, a number or separated pieces. Raw memory enters through Assign, which
 * replaces the contents, or AppendBytes, which extends them; both copy with GuardedCopy and keep
 * the old contents on failure. Constructors report failure only by leaving the buffer empty.
 * GetText and GetAnsiText keep the text they decoded, so after a change to the bytes they need
 * rebuild set to true.
 */
#include "foundation/buffer/byte_buffer.h"

#include "foundation/buffer/guarded_memory.h"
#include "foundation/text/wide_text.h"

namespace utils::containers {
namespace {

// Zero is refused as well, so assigning nothing returns false and does not clear the buffer.
bool Acceptable(size_t length) { return length > 0 && length < ByteBuffer::kMaxSize; }

// Writes the low byte of each unit first: L'A' becomes 41 00.
void PushUnits(std::vector<uint8_t>& out, const std::wstring& text) {
  for (wchar_t c : text) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>((c >> 8) & 0xFF));
  }
}

// Subtracting 32 maps a lower-case letter to its capital, so 'f' and 'F' both give 15. Callers
// must check for -1 before shifting the result.
int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') c = static_cast<wchar_t>(c - 32);
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

}  // namespace

ByteBuffer::ByteBuffer() = default;

ByteBuffer::ByteBuffer(const void* data, size_t length) { Assign(data, length); }

ByteBuffer::ByteBuffer(size_t size) {
  if (!Acceptable(size)) return;
  try {
    bytes_.assign(size, 0);
  } catch (...) {
    bytes_.clear();
  }
}

ByteBuffer::ByteBuffer(const std::wstring& text, bool without_terminator) {
  try {
    std::vector<uint8_t> units;
    units.reserve(text.size() * 2 + 2);
    PushUnits(units, text);
    // L"AB" becomes 41 00 42 00 00 00, or only the first four bytes without the terminator.
    if (!without_terminator) {
      units.push_back(0);
      units.push_back(0);
    }
    // The result is not needed: when the length is refused or the copy fails, the new buffer
    // simply stays empty.
    Assign(units.data(), units.size());
  } catch (...) {
    bytes_.clear();
  }
}

ByteBuffer::ByteBuffer(const ByteBuffer& other) {
  if (other.bytes_.size() >= kMaxSize) return;
  try {
    bytes_ = other.bytes_;
  } catch (...) {
    bytes_.clear();
  }
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
  // Without this test, clearing below would destroy the source before it is copied.
  if (this == &other) return *this;
  bytes_.clear();
  // The decoded texts belong to the old contents; left in place, GetText would go on returning
  // them.
  text_.clear();
  ansi_text_.clear();
  if (other.bytes_.size() < kMaxSize) {
    try {
      bytes_ = other.bytes_;
    } catch (...) {
      bytes_.clear();
    }
  }
  return *this;
}

ByteBuffer::~ByteBuffer() = default;

// Empty text gives a single zero byte with the terminator and an empty buffer without it.
ByteBuffer ByteBuffer::FromString(const std::string& text, bool without_terminator) {
  // c_str() holds the terminator right after the contents.
  return ByteBuffer(text.c_str(), text.size() + (without_terminator ? 0 : 1));
}

bool ByteBuffer::operator==(const ByteBuffer& other) const { return bytes_ == other.bytes_; }

bool ByteBuffer::Assign(const void* data, size_t length) {
  if (!data || !Acceptable(length)) return false;
  try {
    // Copy aside first: a fault midway must not leave partial contents as good data.
    std::vector<uint8_t> copy(length);
    if (!GuardedCopy(copy.data(), data, length)) return false;
    // The old bytes live until this swap, so data may point into this same buffer.
    bytes_.swap(copy);
    return true;
  } catch (...) {
    return false;
  }
}

bool ByteBuffer::AppendBytes(const void* data, size_t length) {
  // Tested before the null check, so that appending an empty buffer succeeds even if its data
  // pointer is null.
  if (length == 0) return true;
  if (!data) return false;
  size_t old_size = bytes_.size();
  // A length that would wrap the size around must not shrink the vector and overrun it.
  if (length > bytes_.max_size() - old_size) return false;
  // The range may be this buffer's own bytes, which growing can move: keep their offset.
  uintptr_t source = reinterpret_cast<uintptr_t>(data);
  uintptr_t begin = reinterpret_cast<uintptr_t>(bytes_.data());
  // Compared as integers because ordering pointers into unrelated arrays is not defined by the
  // language. With 10 bytes held and data at byte 4, a length of 6 is accepted and 7 is refused
  // below.
  bool own = old_size > 0 && source >= begin && source - begin < old_size;
  size_t offset = own ? static_cast<size_t>(source - begin) : 0;
  if (own && length > old_size - offset) return false;  // runs past the end of the contents
  try {
    bytes_.resize(old_size + length);
  } catch (...) {
    return false;
  }
  if (own) data = bytes_.data() + offset;
  if (!GuardedCopy(bytes_.data() + old_size, data, length)) {
    // Drops the added tail, including whatever was copied before the failure.
    bytes_.resize(old_size);
    return false;
  }
  return true;
}

bool ByteBuffer::Append(const ByteBuffer& other) {
  if (&other == this) {
    ByteBuffer copy(other);
    return AppendBytes(copy.Data(), copy.Size());
  }
  return AppendBytes(other.Data(), other.Size());
}

bool ByteBuffer::AppendText(const std::wstring& text, bool without_terminator) {
  try {
    std::vector<uint8_t> units;
    units.reserve(text.size() * 2 + 2);
    PushUnits(units, text);
    if (!without_terminator) {
      units.push_back(0);
      units.push_back(0);
    }
    return AppendBytes(units.data(), units.size());
  } catch (...) {
    return false;
  }
}

void ByteBuffer::Zero() {
  for (uint8_t& b : bytes_) b = 0;
}

// Little-endian: 78 56 34 12 gives 0x12345678, and later bytes are ignored. A buffer shorter than
// four bytes gives 0, just like a stored zero, so check the size where the difference matters.
uint32_t ByteBuffer::GetDword() const {
  if (bytes_.size() < 4) return 0;
  return static_cast<uint32_t>(bytes_[0]) | (static_cast<uint32_t>(bytes_[1]) << 8) |
         (static_cast<uint32_t>(bytes_[2]) << 16) | (static_cast<uint32_t>(bytes_[3]) << 24);
}

std::wstring ByteBuffer::ToText() const { return BytesToString(bytes_.data(), bytes_.size(), kBytesUtf16); }

std::wstring ByteBuffer::GetText(bool rebuild) {
  // An empty text counts as not decoded yet and is decoded again on each call.
  if (text_.empty() || rebuild) text_ = ToText();
  return text_;
}

std::string ByteBuffer::GetAnsiText(bool rebuild) {
  if (ansi_text_.empty() || rebuild) {
    ansi_text_ = WideToAnsi(BytesToString(bytes_.data(), bytes_.size(), kBytesAnsi));
  }
  return ansi_text_;
}

std::wstring ByteBuffer::ToHex(wchar_t separator, int32_t line_length) const {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  try {
    std::wstring out;
    out.reserve(bytes_.size() * 3);
    int64_t since_break = 0;
    for (size_t i = 0; i < bytes_.size(); ++i) {
      out.push_back(kDigits[bytes_[i] >> 4]);
      out.push_back(kDigits[bytes_[i] & 0x0F]);
      // The separator stands between bytes, not after the last one: 01 ab with a space gives "01
      // ab".
      if (separator != 0 && i + 1 < bytes_.size()) out.push_back(separator);
      if (line_length != -1) {
        ++since_break;
        if (since_break > line_length) {
          out.push_back(L'\n');
          since_break = 0;
        }
      }
    }
    return out;
  } catch (...) {
    return std::wstring();
  }
}

ByteBuffer ByteBuffer::FromHex(const std::wstring& text, bool drop_odd_last_digit) {
  try {
    std::wstring even = text;
    // With an odd count, "abc" becomes "ab" (one byte, ab) when the last digit is dropped,
    // otherwise "0abc" (two bytes, 0a bc).
    if (even.size() % 2) {
      if (drop_odd_last_digit) {
        even.pop_back();
      } else {
        even.insert(even.begin(), L'0');
      }
    }
    ByteBuffer out(even.size() / 2);
    // Covers empty text, a size over the limit and a failed allocation, so the loop can write to
    // bytes_ directly.
    if (out.Empty()) return ByteBuffer();
    for (size_t i = 0; i < out.Size(); ++i) {
      int high = HexValue(even[2 * i]);
      int low = HexValue(even[2 * i + 1]);
      if (high < 0 || low < 0) return ByteBuffer();
      out.bytes_[i] = static_cast<uint8_t>((high << 4) | low);
    }
    return out;
  } catch (...) {
    return ByteBuffer();
  }
}

// Each item keeps its terminator and no extra one closes the list: "a", "b" become 61 00 00 00 62
// 00 00 00, which Split with a zero separator turns back into the two items. One failed append
// discards the whole result.
ByteBuffer ByteBuffer::FromStringList(const std::vector<std::wstring>& list) {
  ByteBuffer out;
  for (const std::wstring& item : list) {
    if (!out.AppendText(item, false)) return ByteBuffer();
  }
  return out;
}

std::vector<std::wstring> ByteBuffer::Split(wchar_t separator) const {
  std::vector<std::wstring> pieces;
  try {
    if (bytes_.size() < 2) {
      pieces.emplace_back();
      return pieces;
    }
    // An odd last byte is ignored: five bytes are read as two units.
    size_t units = bytes_.size() / 2;
    std::wstring current;
    // Set while units have followed the last separator, so "a;b;" gives two pieces, whereas "a;;b"
    // gives three with an empty one in the middle.
    bool pending = false;
    for (size_t i = 0; i < units; ++i) {
      wchar_t c = static_cast<wchar_t>(bytes_[2 * i] | (bytes_[2 * i + 1] << 8));
      if (c == separator) {
        // A piece ends at its first zero unit, which strips a stored terminator: "a;b" plus
        // terminator gives "a" and "b". The terminator still counts as a unit, so "a;" plus
        // terminator gives "a" and an empty piece.
        size_t nul = current.find(L'\0');
        pieces.push_back(nul == std::wstring::npos ? current : current.substr(0, nul));
        current.clear();
        pending = false;
      } else {
        current.push_back(c);
        pending = true;
      }
    }
    if (pending) {
      size_t nul = current.find(L'\0');
      pieces.push_back(nul == std::wstring::npos ? current : current.substr(0, nul));
    }
  } catch (...) {
    // A failure returns no pieces at all, unlike a buffer too short for one unit, which returns
    // one empty piece.
    pieces.clear();
  }
  return pieces;
}

}  // namespace utils::containers
