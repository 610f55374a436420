#pragma once
// Repeating-key XOR, the scrambling of the configuration file and of the in-memory database
// image. Applying it again from the same key index restores the input.

#include <cstdint>

namespace utils {

// For each of the count bytes in order: destination = source XOR key[*key_index], then the
// index moves on one key byte and wraps to 0 at the key length. On return the index is where the
// next byte would continue, so a stream scrambled in several calls with one carried index equals
// one call over the whole stream. Source and destination may be the same buffer. The count is
// 64-bit throughout (no 32-bit byte counter that could wrap).
// Expects a key of at least one byte and an index below the key length; a missing key, buffer or
// index pointer writes nothing, and an index at or past the key length is taken modulo it.
// Works an SSE2 vector at a time when the processor has SSE2, else a 32-bit word at a time;
// the bytes are those of the byte-by-byte rule above in every case.
void XorBuffer(const void* source, void* destination, uint64_t count, const void* key, uint32_t key_length,
               uint32_t* key_index);

// The ways of working XorBuffer chooses from, so that each can be compared with the others.
enum class XorMethod { kBytes, kWords, kVectors };
// True when the processor has SSE2 (kVectors is then what XorBuffer uses).
bool XorVectorsAvailable();
// XorBuffer worked one particular way; kVectors without SSE2 works by words.
void XorBufferWith(XorMethod method, const void* source, void* destination, uint64_t count, const void* key,
                   uint32_t key_length, uint32_t* key_index);

}  // namespace utils
