// Scrambling and base64 over 64 MiB against the plainest code that does the same job: a byte loop
// over the repeating key for the XOR, and a straightforward table-driven codec for base64.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "foundation/encoding/base64.h"
#include "foundation/encoding/xor_buffer.h"

namespace {

constexpr size_t kBytes = size_t{64} << 20;

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  std::mt19937 engine(seed);
  for (size_t i = 0; i + 4 <= n; i += 4) {
    const uint32_t v = engine();
    std::memcpy(&out[i], &v, 4);
  }
  return out;
}

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The anchor codec: one output allocation, a 64-entry alphabet and a 256-entry decode table.
std::string PlainEncode(const uint8_t* in, size_t n) {
  std::string out((n + 2) / 3 * 4, '\0');
  char* o = &out[0];
  size_t i = 0;
  for (; i + 3 <= n; i += 3, o += 4) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (uint32_t{in[i + 1]} << 8) | in[i + 2];
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = kAlphabet[(v >> 6) & 63];
    o[3] = kAlphabet[v & 63];
  }
  if (i < n) {
    const uint32_t v = (uint32_t{in[i]} << 16) | (i + 1 < n ? uint32_t{in[i + 1]} << 8 : 0);
    o[0] = kAlphabet[v >> 18];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
  return out;
}

struct DecodeTable {
  uint8_t value[256];
  DecodeTable() {
    std::memset(value, 0xFF, sizeof(value));
    for (int i = 0; i < 64; ++i) value[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  }
};

// Decodes whole groups of unpadded text up to the first character outside the alphabet, which
// ends the text as it does for Base64Decode (the benchmark feeds it none).
std::string PlainDecode(const std::string& text) {
  static const DecodeTable table;
  std::string out(text.size() / 4 * 3, '\0');
  const uint8_t* in = reinterpret_cast<const uint8_t*>(text.data());
  char* o = &out[0];
  for (size_t i = 0; i + 4 <= text.size(); i += 4, o += 3) {
    const uint8_t a = table.value[in[i]], b = table.value[in[i + 1]], c = table.value[in[i + 2]],
                  d = table.value[in[i + 3]];
    if ((a | b | c | d) & 0x80) break;
    const uint32_t v = (uint32_t{a} << 18) | (uint32_t{b} << 12) | (uint32_t{c} << 6) | d;
    o[0] = static_cast<char>(v >> 16);
    o[1] = static_cast<char>(v >> 8);
    o[2] = static_cast<char>(v);
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

// Repeating-key XOR one byte at a time, carrying the key index as XorBuffer does.
void PlainXor(const uint8_t* source, uint8_t* target, size_t n, const uint8_t* key, uint32_t key_length,
              uint32_t* index) {
  uint32_t k = *index;
  for (size_t i = 0; i < n; ++i) {
    target[i] = static_cast<uint8_t>(source[i] ^ key[k]);
    if (++k == key_length) k = 0;
  }
  *index = k;
}

}  // namespace

TX_BENCH_GROUP(encoding) {
  // A multiple of three, so the encoded text has no padding and both decoders read all of it.
  const size_t n = kBytes / 3 * 3;
  const std::vector<uint8_t> source = RandomBytes(n, 1);
  std::vector<uint8_t> target(n);
  const std::vector<uint8_t> key = RandomBytes(20, 2);

  uint32_t index = 0;
  bench::Compare("XorBuffer, 64 MiB, 20-byte key",
                 {"XorBuffer", [&] {
                    index = 3;
                    utils::XorBuffer(source.data(), target.data(), n, key.data(), 20, &index);
                  }},
                 {"byte loop over the key", [&] {
                    index = 3;
                    PlainXor(source.data(), target.data(), n, key.data(), 20, &index);
                  }},
                 double(n), "B");
  {
    std::vector<uint8_t> check(n);
    uint32_t a = 3, b = 3;
    utils::XorBuffer(source.data(), target.data(), n, key.data(), 20, &a);
    PlainXor(source.data(), check.data(), n, key.data(), 20, &b);
    if (check != target || a != b) std::printf("    (the two scramblers disagree)\n");
  }

  std::string text;
  bench::Compare("Base64Encode, 64 MiB",
                 {"Base64Encode", [&] { text = utils::Base64Encode(source.data(), n); }},
                 {"plain table encoder", [&] { text = PlainEncode(source.data(), n); }}, double(n), "B");
  if (text != utils::Base64Encode(source.data(), n)) std::printf("    (the two encoders disagree)\n");

  std::string decoded;
  bench::Compare("Base64Decode, 64 MiB of bytes",
                 {"Base64Decode", [&] { decoded = utils::Base64Decode(text); }},
                 {"plain table decoder", [&] { decoded = PlainDecode(text); }}, double(n), "B");
  if (utils::Base64Decode(text) != PlainDecode(text)) std::printf("    (the two decoders disagree)\n");
}
