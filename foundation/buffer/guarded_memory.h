#pragma once
// Copies into caller memory or mapped data run under a fault guard: an access violation or an
// in-page error during the copy ends it quietly (the bytes copied so far stay).

#include <cstddef>

namespace utils {

// True for the memory faults the guard accepts: access violation (0xC0000005) and in-page
// error (0xC0000006); any other exception passes on.
bool IsAccessFault(unsigned long exception_code);

// True when every byte was copied; false when a memory fault ended the copy early.
bool GuardedCopy(void* destination, const void* source, size_t length);
// True when every byte was zeroed; false when a memory fault ended it early.
bool GuardedZero(void* destination, size_t length);

}  // namespace utils
