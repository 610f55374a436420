// Uninstall's round trip: on an almost empty folder (the first call in the process, then later
// calls) and on a tree of 10 000 files beside a bare FindFirstFileW/DeleteFileW/RemoveDirectoryW
// walk of the same tree. Everything happens in scratch folders; the online services are a closed
// local port and the Run key is a scratch key, so that nothing outside is touched.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "core/exports/tarvexdll.h"
#include "tests/core/core/core_test_support.h"
#include "tests/support/test_files.h"

namespace {

constexpr int kTreeFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr int kTreeRepetitions = 3;

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

bool MakeAlmostEmptyFolder(const std::wstring& folder) {
  return CreateDirectoryW(folder.c_str(), nullptr) && txtest::WriteBytes(folder + L"\\tarvex.exe", "MZ");
}

bool MakeTree(const std::wstring& folder) {
  if (!CreateDirectoryW(folder.c_str(), nullptr)) return false;
  for (int d = 0; d < kTreeFolders; ++d) {
    const std::wstring sub = folder + L"\\d" + std::to_wstring(d);
    if (!CreateDirectoryW(sub.c_str(), nullptr)) return false;
    for (int f = 0; f < kFilesPerFolder; ++f) {
      if (!txtest::WriteBytes(sub + L"\\f" + std::to_wstring(f) + L".bin", "sixteen bytes...")) return false;
    }
  }
  return true;
}

// The anchor: the plain depth-first delete that any program would write.
void BareDelete(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        BareDelete(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  RemoveDirectoryW(folder.c_str());
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

TX_BENCH_GROUP(uninstall) {
  core_test::ScratchRunKey run_key;
  core_test::OfflineServices offline;
  txtest::ScratchFolder root(L"bench-uninstall");
  if (!root.Created()) {
    std::printf("uninstall: no scratch folder\n");
    return;
  }
  int serial = 0;
  auto next_folder = [&] { return root.Path(L"install" + std::to_wstring(serial++)); };

  // First call in this process: the core and the system services it asks come up for the first time.
  {
    const std::wstring folder = next_folder();
    MakeAlmostEmptyFolder(folder);
    const std::string argument = Narrow(folder);
    bench::Report("uninstall: almost empty folder, first call in the process", "Uninstall",
                  bench::TimeMs([&] { Uninstall(argument.c_str(), "exe"); }));
  }

  // Later calls, against the bare delete of the same folder (both sides make their folder first).
  bench::Compare(
      "uninstall: almost empty folder, later calls",
      {"Uninstall",
       [&] {
         const std::wstring folder = next_folder();
         MakeAlmostEmptyFolder(folder);
         Uninstall(Narrow(folder).c_str(), "exe");
       }},
      {"make folder + bare walk", [&] {
         const std::wstring folder = next_folder();
         MakeAlmostEmptyFolder(folder);
         BareDelete(folder);
       }});

  // 10 000 files: the tree is made before each timed run, outside the time.
  std::vector<double> uninstall_ms, bare_ms;
  for (int i = 0; i < kTreeRepetitions; ++i) {
    const std::wstring first = next_folder();
    const std::wstring second = next_folder();
    if (!MakeTree(first) || !MakeTree(second)) {
      std::printf("uninstall: the 10 000-file tree could not be made\n");
      return;
    }
    const std::string argument = Narrow(first);
    uninstall_ms.push_back(bench::TimeMs([&] { Uninstall(argument.c_str(), "exe"); }));
    bare_ms.push_back(bench::TimeMs([&] { BareDelete(second); }));
    if (txtest::PathExists(first)) std::printf("    (Uninstall left %s behind)\n", argument.c_str());
  }
  const double figure = Median(uninstall_ms), anchor = Median(bare_ms);
  const double files = double(kTreeFolders) * kFilesPerFolder;
  std::printf("uninstall: tree of %d folders with %d files each\n", kTreeFolders, kFilesPerFolder);
  std::printf("    %-40s %10.3f ms (median of %d)\n", "Uninstall", figure, kTreeRepetitions);
  std::printf("    %-40s %10.3f ms (median of %d)\n", "bare FindFirstFileW/DeleteFileW walk", anchor,
              kTreeRepetitions);
  std::printf("    figure %12.0f files/s   anchor %12.0f files/s\n", files / (figure / 1000.0),
              files / (anchor / 1000.0));
  std::printf("    time ratio figure/anchor %.3f   speed ratio %.3f\n\n", figure / anchor, anchor / figure);
  std::fflush(stdout);
}
