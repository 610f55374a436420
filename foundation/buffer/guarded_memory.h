#pragma once
// Copies into caller memory or mapped data run under a fault guard: an access violation or an
// in-page error during the copy ends it quietly (the bytes copied so far stay).

#include <cstddef>
#include <string>

namespace utils {

// True for the memory faults the guard accepts: access violation (0xC0000005) and in-page
// error (0xC0000006); any other exception passes on.
bool IsAccessFault(unsigned long exception_code);

// True when every byte was copied; false when a memory fault ended the copy early.
bool GuardedCopy(void* destination, const void* source, size_t length);
// True when every byte was zeroed; false when a memory fault ended it early.
// Both work page by page: a fault keeps every byte before the faulting page done. A guard page
// ends them like an access fault.
bool GuardedZero(void* destination, size_t length);

// Reads a NUL-terminated 8-bit text from caller memory page by page. True with the text (without
// its NUL) in *out; false with *out empty for a null pointer, a text that runs into memory that
// cannot be read, or one with no NUL within `limit` bytes.
bool GuardedReadText(const char* text, size_t limit, std::string* out);

}  // namespace utils
