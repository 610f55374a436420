#include "foundation/encoding/base64.h"

#include <cstdint>
#include <cstring>

#include "foundation/text/wide_text.h"

namespace utils {

// constexpr, so that the decode table below is built by the compiler.
extern constexpr char Base64Alphabet[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

namespace {

constexpr char kPad = '=';
// Marks a byte that ends decoding in the decode table: the pad and everything outside the
// alphabet. Widened with its sign it sets the top bit of any group it is shifted into.
constexpr int8_t kStop = -1;
constexpr uint32_t kStopBit = 0x80000000u;

struct DecodeTable {
  int8_t value[256];
};

constexpr DecodeTable MakeDecodeTable() {
  DecodeTable table{};
  for (int c = 0; c < 256; ++c) table.value[c] = kStop;
  for (int i = 0; i < 64; ++i) table.value[static_cast<uint8_t>(Base64Alphabet[i])] = static_cast<int8_t>(i);
  return table;
}

// Position in the alphabet of every byte, or kStop; a constant, nothing built at load.
constexpr DecodeTable kDecode = MakeDecodeTable();

// The value of a character, sign-widened: 0 to 63, or all bits set for a stop.
inline uint32_t Decoded(uint8_t c) { return static_cast<uint32_t>(static_cast<int32_t>(kDecode.value[c])); }

}  // namespace

std::string Base64Encode(const void* bytes, size_t length) {
  if (bytes == nullptr || length == 0) return std::string();
  try {
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    const size_t groups = length / 3 + (length % 3 != 0 ? 1 : 0);
    std::string out;
    if (groups > out.max_size() / 4) return std::string();
    out.resize(groups * 4);
    char* o = &out[0];
    size_t i = 0;
    for (; i + 3 <= length; i += 3, o += 4) {
      const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
      o[0] = Base64Alphabet[v >> 18];
      o[1] = Base64Alphabet[(v >> 12) & 0x3F];
      o[2] = Base64Alphabet[(v >> 6) & 0x3F];
      o[3] = Base64Alphabet[v & 0x3F];
    }
    const size_t rest = length - i;
    if (rest != 0) {
      uint32_t v = uint32_t{in[i]} << 16;
      if (rest == 2) v |= uint32_t{in[i + 1]} << 8;
      o[0] = Base64Alphabet[v >> 18];
      o[1] = Base64Alphabet[(v >> 12) & 0x3F];
      o[2] = rest == 2 ? Base64Alphabet[(v >> 6) & 0x3F] : kPad;
      o[3] = kPad;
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
    const uint8_t* in = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    // Room for every whole group and an unfinished one; shortened to what was decoded.
    std::string out(n / 4 * 3 + 2, '\0');
    char* o = &out[0];
    size_t i = 0;
    // Whole groups of four alphabet characters; the first group holding a stop ends this loop.
    // Each group's three bytes are stored as one word whose fourth byte the next group
    // overwrites; the room for an unfinished group keeps the last store inside the text.
    for (; i + 4 <= n; i += 4, o += 3) {
      const uint32_t group = (Decoded(in[i]) << 18) | (Decoded(in[i + 1]) << 12) | (Decoded(in[i + 2]) << 6) |
                             Decoded(in[i + 3]);
      if ((group & kStopBit) != 0) break;
      const uint32_t word = __builtin_bswap32(group << 8);
      std::memcpy(o, &word, 4);
    }
    // The characters before the stop, or the last one to three.
    uint32_t group = 0;
    int filled = 0;
    for (; i < n; ++i) {
      const uint32_t value = Decoded(in[i]);
      if ((value & kStopBit) != 0) break;
      group = (group << 6) | value;
      if (++filled == 4) {
        *o++ = static_cast<char>((group >> 16) & 0xFF);
        *o++ = static_cast<char>((group >> 8) & 0xFF);
        *o++ = static_cast<char>(group & 0xFF);
        group = 0;
        filled = 0;
      }
    }
    // An unfinished group: the missing positions count as zero bits.
    if (filled == 2) {
      *o++ = static_cast<char>((group >> 4) & 0xFF);
    } else if (filled == 3) {
      *o++ = static_cast<char>((group >> 10) & 0xFF);
      *o++ = static_cast<char>((group >> 2) & 0xFF);
    }
    out.resize(static_cast<size_t>(o - out.data()));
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
