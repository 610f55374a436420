#include "foundation/encoding/xor_buffer.h"

#include <windows.h>

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

namespace utils {

namespace {

// out[i] = in[i] ^ pattern[i] for n bytes; in and out are the same buffer or do not overlap.
using XorRun = void (*)(const uint8_t* in, uint8_t* out, const uint8_t* pattern, size_t n);

void XorRunBytes(const uint8_t* in, uint8_t* out, const uint8_t* pattern, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(in[i] ^ pattern[i]);
}

void XorRunWords(const uint8_t* in, uint8_t* out, const uint8_t* pattern, size_t n) {
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    uint32_t a[4], k[4];
    std::memcpy(a, in + i, 16);
    std::memcpy(k, pattern + i, 16);
    a[0] ^= k[0];
    a[1] ^= k[1];
    a[2] ^= k[2];
    a[3] ^= k[3];
    std::memcpy(out + i, a, 16);
  }
  for (; i + 4 <= n; i += 4) {
    uint32_t a, k;
    std::memcpy(&a, in + i, 4);
    std::memcpy(&k, pattern + i, 4);
    a ^= k;
    std::memcpy(out + i, &a, 4);
  }
  XorRunBytes(in + i, out + i, pattern + i, n - i);
}

__attribute__((target("sse2"))) void XorRunVectors(const uint8_t* in, uint8_t* out, const uint8_t* pattern,
                                                    size_t n) {
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
    const __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 32));
    const __m128i a3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 48));
    const __m128i k0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + i));
    const __m128i k1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + i + 16));
    const __m128i k2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + i + 32));
    const __m128i k3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + i + 48));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(a0, k0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16), _mm_xor_si128(a1, k1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 32), _mm_xor_si128(a2, k2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 48), _mm_xor_si128(a3, k3));
  }
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_xor_si128(a, k));
  }
  XorRunBytes(in + i, out + i, pattern + i, n - i);
}

// Below this many bytes building the key pattern costs more than the byte loop.
constexpr uint64_t kShortCount = 64;
// A short key is repeated into a pattern of whole key lengths of at least this many bytes, so
// that runs are long; a multiple of 16 when one fits, so that runs have no byte tails.
constexpr size_t kMinimumPattern = 256;
constexpr size_t kPatternCapacity = 1024;

size_t GreatestCommonDivisor(size_t a, size_t b) {
  while (b != 0) {
    const size_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

uint32_t XorBytes(const uint8_t* in, uint8_t* out, uint64_t count, const uint8_t* key, uint32_t key_length,
                  uint32_t index) {
  for (uint64_t i = 0; i < count; ++i) {
    out[i] = static_cast<uint8_t>(in[i] ^ key[index]);
    if (++index == key_length) index = 0;
  }
  return index;
}

// The key stream from the index on is periodic with the key length: XOR it a contiguous run at
// a time, either straight from the key (a long key) or from the key rotated to the index and
// repeated (a short one).
uint32_t XorRuns(XorRun run, const uint8_t* in, uint8_t* out, uint64_t count, const uint8_t* key,
                 uint32_t key_length, uint32_t index) {
  const uint8_t* pattern = key;
  size_t period = key_length;
  size_t position = index;
  uint8_t local[kPatternCapacity];
  if (key_length < kMinimumPattern) {
    const size_t length = key_length;
    const size_t whole = length / GreatestCommonDivisor(length, 16) * 16;  // lcm(length, 16)
    if (whole <= kPatternCapacity) {
      period = whole < kMinimumPattern ? (kMinimumPattern + whole - 1) / whole * whole : whole;
    } else {
      period = (kMinimumPattern + length - 1) / length * length;
    }
    // Only as much of the pattern as the count reaches is built.
    const size_t fill = count < period ? static_cast<size_t>(count) : period;
    size_t filled = length - index < fill ? length - index : fill;
    std::memcpy(local, key + index, filled);
    while (filled < fill) {
      const size_t piece = fill - filled < length ? fill - filled : length;
      std::memcpy(local + filled, key, piece);
      filled += piece;
    }
    pattern = local;
    position = 0;
  }
  uint64_t remaining = count;
  while (remaining != 0) {
    const size_t room = period - position;
    const size_t n = remaining < room ? static_cast<size_t>(remaining) : room;
    run(in, out, pattern + position, n);
    in += n;
    out += n;
    remaining -= n;
    position = 0;
  }
  return static_cast<uint32_t>((index + count % key_length) % key_length);
}

bool ProcessorHasSse2() { return IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != FALSE; }

}  // namespace

bool XorVectorsAvailable() {
  static const bool available = ProcessorHasSse2();
  return available;
}

void XorBufferWith(XorMethod method, const void* source, void* destination, uint64_t count, const void* key,
                   uint32_t key_length, uint32_t* key_index) {
  if (count == 0 || source == nullptr || destination == nullptr || key == nullptr || key_length == 0 ||
      key_index == nullptr) {
    return;
  }
  const uint8_t* in = static_cast<const uint8_t*>(source);
  uint8_t* out = static_cast<uint8_t*>(destination);
  const uint8_t* k = static_cast<const uint8_t*>(key);
  const uint32_t index = *key_index % key_length;
  // Buffers that overlap without being the same one see earlier results in later input bytes,
  // which only the byte loop reproduces.
  const uintptr_t from = reinterpret_cast<uintptr_t>(in), to = reinterpret_cast<uintptr_t>(out);
  const bool overlapping = from != to && (uint64_t{to - from} < count || uint64_t{from - to} < count);
  if (method == XorMethod::kBytes || overlapping || count < kShortCount) {
    *key_index = XorBytes(in, out, count, k, key_length, index);
    return;
  }
  const XorRun run = method == XorMethod::kVectors && XorVectorsAvailable() ? XorRunVectors : XorRunWords;
  *key_index = XorRuns(run, in, out, count, k, key_length, index);
}

void XorBuffer(const void* source, void* destination, uint64_t count, const void* key, uint32_t key_length,
               uint32_t* key_index) {
  XorBufferWith(XorVectorsAvailable() ? XorMethod::kVectors : XorMethod::kWords, source, destination, count, key,
                key_length, key_index);
}

}  // namespace utils
