// The harness against itself: two copies of one loop should read close to 1.
#include <cstring>
#include <vector>

#include "bench/harness.h"

TX_BENCH_GROUP(harness) {
  std::vector<char> from(1 << 20, 'x'), to(1 << 20);
  auto copy = [&] { std::memcpy(to.data(), from.data(), from.size()); };
  bench::Compare("harness: memcpy against itself, 1 MiB", {"memcpy", copy}, {"memcpy", copy},
                 double(from.size()), "B");
}
