#pragma once
// Elapsed time for the tests' lower bounds. Under Wine the tick count is a copy the server
// refreshes in a shared page: on a busy machine it lags the real clock by tens of milliseconds,
// so a tick-count measure of a 150 ms sleep can come out under 100 ms. The performance counter
// reads the clock itself.

#include <windows.h>

namespace txtest {

class Stopwatch {
 public:
  Stopwatch() { QueryPerformanceCounter(&start_); }

  ULONGLONG ElapsedMs() const {
    LARGE_INTEGER now = {};
    LARGE_INTEGER frequency = {};
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<ULONGLONG>((now.QuadPart - start_.QuadPart) * 1000 / frequency.QuadPart);
  }

 private:
  LARGE_INTEGER start_ = {};
};

}  // namespace txtest
