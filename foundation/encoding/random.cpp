#include "foundation/encoding/random.h"

#include <windows.h>

#include <cstdlib>

#include "foundation/text/wide_text.h"

namespace utils {

void ReseedRandom() {
  srand(static_cast<unsigned int>(GetTickCount() + static_cast<DWORD>(rand())));
}

uint32_t RandomInRange(uint32_t minimum, uint32_t maximum, bool reseed_first) {
  if (reseed_first) ReseedRandom();
  const uint32_t capped = maximum > static_cast<uint32_t>(RAND_MAX) ? static_cast<uint32_t>(RAND_MAX) : maximum;
  if (minimum >= capped) return minimum;
  return minimum + static_cast<uint32_t>(rand()) % (capped - minimum + 1);
}

std::wstring RandomHexString(size_t length, bool reseed_first) {
  if (reseed_first) ReseedRandom();
  try {
    std::wstring out;
    out.reserve(length);
    for (size_t i = 0; i + 2 <= length; i += 2) {
      out += IntToString(static_cast<int32_t>(RandomInRange(0, 255, false)), 16, 2);
    }
    if (length % 2 != 0) out += IntToString(static_cast<int32_t>(RandomInRange(0, 15, false)), 16, 1);
    if (out.size() != length) return std::wstring();  // a conversion ran out of memory
    return ToUpper(out);
  } catch (...) {
    return std::wstring();
  }
}

void RandomGenerator::Reseed() {
  system::ScopedLock hold(lock_);
  ReseedRandom();
  engine_ = std::mt19937(GetTickCount());
}

}  // namespace utils
