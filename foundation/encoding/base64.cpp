#include "foundation/encoding/base64.h"

#include <cstdint>

#include "foundation/text/wide_text.h"

namespace utils {

const char Base64Alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

constexpr char kPad = '=';

// Position of the character in the alphabet, or -1.
int AlphabetIndex(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string Base64Encode(const void* bytes, size_t length) {
  if (bytes == nullptr || length == 0) return std::string();
  try {
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
      const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
      out.push_back(Base64Alphabet[(v >> 18) & 0x3F]);
      out.push_back(Base64Alphabet[(v >> 12) & 0x3F]);
      out.push_back(Base64Alphabet[(v >> 6) & 0x3F]);
      out.push_back(Base64Alphabet[v & 0x3F]);
    }
    const size_t rest = length - i;
    if (rest != 0) {
      uint32_t v = uint32_t{in[i]} << 16;
      if (rest == 2) v |= uint32_t{in[i + 1]} << 8;
      out.push_back(Base64Alphabet[(v >> 18) & 0x3F]);
      out.push_back(Base64Alphabet[(v >> 12) & 0x3F]);
      out.push_back(rest == 2 ? Base64Alphabet[(v >> 6) & 0x3F] : kPad);
      out.push_back(kPad);
    }
    return out;
  } catch (...) {
    return std::string();
  }
}

std::wstring Base64EncodeW(const void* bytes, size_t length) {
  return AnsiToWide(Base64Encode(bytes, length));
}

std::string Base64Decode(const std::string& text) {
  try {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t group = 0;
    int filled = 0;
    for (char c : text) {
      const int index = c == kPad ? -1 : AlphabetIndex(c);
      if (index < 0) break;
      group = (group << 6) | static_cast<uint32_t>(index);
      if (++filled == 4) {
        out.push_back(static_cast<char>((group >> 16) & 0xFF));
        out.push_back(static_cast<char>((group >> 8) & 0xFF));
        out.push_back(static_cast<char>(group & 0xFF));
        group = 0;
        filled = 0;
      }
    }
    // An unfinished group: the missing positions count as zero bits.
    if (filled == 2) {
      out.push_back(static_cast<char>((group >> 4) & 0xFF));
    } else if (filled == 3) {
      out.push_back(static_cast<char>((group >> 10) & 0xFF));
      out.push_back(static_cast<char>((group >> 2) & 0xFF));
    }
    return out;
  } catch (...) {
    return std::string();
  }
}

std::wstring Base64DecodeW(const std::wstring& text) {
  return AnsiToWide(Base64Decode(WideToAnsi(text)));
}

bool IsBase64(const std::wstring& text) {
  const std::wstring upper = ToUpper(text);
  if (upper.size() != text.size()) return false;  // ToUpper ran out of memory
  if (upper.size() % 4 != 0) return false;
  size_t pads = 0;
  for (wchar_t c : upper) {
    if (c == L'=') {
      ++pads;
      continue;
    }
    // Only "=" may follow the first "=".
    if (pads != 0) return false;
    const bool valid = (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'+' || c == L'/';
    if (!valid) return false;
  }
  return pads <= 4;
}

}  // namespace utils
