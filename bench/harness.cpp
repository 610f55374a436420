#include "bench/harness.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace bench {
namespace {

struct Entry {
  const char* name;
  Group group;
};

std::vector<Entry>& Groups() {
  static std::vector<Entry> groups;
  return groups;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void PrintRate(const char* label, double ms, double work, const char* unit) {
  if (work <= 0 || ms <= 0) return;
  const double perSecond = work / (ms / 1000.0);
  if (std::strcmp(unit, "B") == 0)
    std::printf("    %-8s %10.1f MiB/s\n", label, perSecond / (1024.0 * 1024.0));
  else
    std::printf("    %-8s %12.0f %s/s  (%.3f us each)\n", label, perSecond, unit, ms * 1000.0 / work);
}

}  // namespace

Registrar::Registrar(const char* name, Group group) { Groups().push_back({name, group}); }

double TimeMs(const std::function<void()>& run) {
  LARGE_INTEGER f, a, b;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&a);
  run();
  QueryPerformanceCounter(&b);
  return double(b.QuadPart - a.QuadPart) * 1000.0 / double(f.QuadPart);
}

void Compare(const std::string& figure, const Side& subject, const Side& anchor, double work,
             const char* unit, int repetitions) {
  if (repetitions < kMinimumRepetitions) repetitions = kMinimumRepetitions;
  subject.run();
  anchor.run();
  std::vector<double> s, a;
  for (int i = 0; i < repetitions; ++i) {
    // Alternate which side goes first so drift affects both alike.
    if (i % 2 == 0) {
      s.push_back(TimeMs(subject.run));
      a.push_back(TimeMs(anchor.run));
    } else {
      a.push_back(TimeMs(anchor.run));
      s.push_back(TimeMs(subject.run));
    }
  }
  const double ms = Median(s), ams = Median(a);
  std::printf("%s\n", figure.c_str());
  std::printf("    %-40s %10.3f ms (median of %d)\n", subject.name.c_str(), ms, repetitions);
  std::printf("    %-40s %10.3f ms (median of %d)\n", anchor.name.c_str(), ams, repetitions);
  PrintRate("figure", ms, work, unit);
  PrintRate("anchor", ams, work, unit);
  std::printf("    time ratio figure/anchor %.3f   speed ratio %.3f\n\n", ms / ams, ams / ms);
  std::fflush(stdout);
}

void Report(const std::string& figure, const std::string& what, double milliseconds) {
  std::printf("%s\n    %-40s %10.3f ms\n\n", figure.c_str(), what.c_str(), milliseconds);
  std::fflush(stdout);
}

}  // namespace bench

int main(int argc, char** argv) {
  // Static registration follows link order; the program lists and runs groups by name.
  auto& groups = bench::Groups();
  std::sort(groups.begin(), groups.end(),
            [](const bench::Entry& a, const bench::Entry& b) { return std::strcmp(a.name, b.name) < 0; });
  const auto known = [&](const char* name) {
    return std::any_of(groups.begin(), groups.end(),
                       [&](const bench::Entry& g) { return std::strcmp(g.name, name) == 0; });
  };
  bool all_known = true;
  for (int i = 1; i < argc; ++i) {
    if (known(argv[i])) continue;
    std::fprintf(stderr, "unknown benchmark group: %s\n", argv[i]);
    all_known = false;
  }
  if (!all_known) {
    // Nothing runs: a mistyped name must not pass for a run that measured nothing.
    std::fprintf(stderr, "groups:");
    for (const auto& g : groups) std::fprintf(stderr, " %s", g.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  for (const auto& g : groups) {
    bool wanted = argc < 2;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::strcmp(argv[i], g.name) == 0;
    if (!wanted) continue;
    std::printf("== %s ==\n", g.name);
    std::fflush(stdout);
    g.group();
  }
  return 0;
}
