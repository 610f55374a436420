#pragma once
// Random numbers for pipe names and task identifiers (the C runtime's generator, whose state is
// per thread), and a lockable Mersenne Twister engine that the protection control reseeds.

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "foundation/sync/synchronization.h"

namespace utils {

// srand(GetTickCount() + rand()): the previous draw enters the seed, so two reseeds within one
// tick differ. Affects the calling thread only.
void ReseedRandom();

// minimum + rand() % (capped maximum - minimum + 1), the maximum capped at RAND_MAX (0x7FFF);
// the minimum itself when it is not below the capped maximum.
uint32_t RandomInRange(uint32_t minimum, uint32_t maximum, bool reseed_first);

// Exactly `length` upper-case hexadecimal digits.
std::wstring RandomHexString(size_t length, bool reseed_first);

class RandomGenerator {
 public:
  // Under the lock: ReseedRandom, then a new engine seeded with GetTickCount().
  void Reseed();

 private:
  std::mt19937 engine_;
  system::Synchronization lock_;
};

}  // namespace utils
