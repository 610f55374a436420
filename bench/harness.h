// Side-by-side timing: a figure and its anchor run alternately in one process, several times,
// and the medians are printed with their ratio. Nothing here asserts a time.
#pragma once

#include <functional>
#include <string>

namespace bench {

struct Side {
  std::string name;
  std::function<void()> run;  // one measured run
};

// Fewer timed runs than this give no median worth printing; Compare runs at least this many.
constexpr int kMinimumRepetitions = 5;

// `work` is what one run processes (bytes, lines, calls) in `unit`; 0 prints times only.
// Before the timed runs each side runs once untimed (warm caches, first-use set-up); then the
// two sides alternate, each run timed on its own.
void Compare(const std::string& figure, const Side& subject, const Side& anchor, double work = 0,
             const char* unit = "", int repetitions = 7);

// One timed quantity without an anchor of its own (first call of something, say).
void Report(const std::string& figure, const std::string& what, double milliseconds);

// Wall-clock milliseconds of one call.
double TimeMs(const std::function<void()>& run);

using Group = void (*)();
struct Registrar {
  Registrar(const char* name, Group group);
};

}  // namespace bench

// Defines a benchmark group; the program runs every group, or those named on its command line
// (an unknown name is an error that lists the groups).
#define TX_BENCH_GROUP(name)                                     \
  static void name##_group();                                    \
  static ::bench::Registrar name##_registrar(#name, name##_group); \
  static void name##_group()
