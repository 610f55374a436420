#pragma once
// Raw bytes with a size limit, hexadecimal conversion both ways, cached UTF-16 and 8-bit text
// views, splitting of UTF-16 contents and NUL-separated string blocks.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace utils::containers {

class ByteBuffer {
 public:
  // Contents from outside are accepted only when 0 < size < kMaxSize (100 MiB).
  static constexpr size_t kMaxSize = 0x6400000;

  ByteBuffer();
  ByteBuffer(const void* data, size_t length);
  explicit ByteBuffer(size_t size);
  ByteBuffer(const std::wstring& text, bool without_terminator);
  ByteBuffer(const ByteBuffer& other);
  ByteBuffer& operator=(const ByteBuffer& other);
  ~ByteBuffer();

  static ByteBuffer FromString(const std::string& text, bool without_terminator);
  static ByteBuffer FromHex(const std::wstring& text, bool drop_odd_last_digit);
  static ByteBuffer FromStringList(const std::vector<std::wstring>& list);

  bool operator==(const ByteBuffer& other) const;
  bool operator!=(const ByteBuffer& other) const { return !(*this == other); }

  // False (and the buffer unchanged) for a refused range or a copy that hit a memory fault.
  bool Assign(const void* data, size_t length);
  bool AppendBytes(const void* data, size_t length);
  bool Append(const ByteBuffer& other);
  bool AppendText(const std::wstring& text, bool without_terminator);
  void Zero();
  uint32_t GetDword() const;

  std::wstring ToText() const;
  std::wstring GetText(bool rebuild = false);
  std::string GetAnsiText(bool rebuild = false);

  std::wstring ToHex(wchar_t separator = 0, int32_t line_length = -1) const;
  std::vector<std::wstring> Split(wchar_t separator) const;

  const uint8_t* Data() const { return bytes_.data(); }
  uint8_t* Data() { return bytes_.data(); }
  size_t Size() const { return bytes_.size(); }
  bool Empty() const { return bytes_.empty(); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  void Clear() { bytes_.clear(); }

 private:
  std::wstring text_;
  std::string ansi_text_;
  std::vector<uint8_t> bytes_;
};

}  // namespace utils::containers
