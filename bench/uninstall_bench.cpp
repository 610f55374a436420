// Uninstall's round trip: on an almost empty folder (the first call in the process, then later
// calls), and the tree delete and Uninstall on a tree of 10 000 files, with long names and with
// 8.3 names, beside two bare FindFirstFileW/DeleteFileW/RemoveDirectoryW walks of the same tree:
// one that addresses entries by their long names and one that addresses them by their 8.3 aliases
// (as the tree delete's walk does). Everything happens in scratch folders; the online services are
// a closed local port and the Run key is a scratch key, so that nothing outside is touched.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "core/exports/tarvexdll.h"
#include "foundation/files/tree_delete.h"
#include "tests/core/core/core_test_support.h"
#include "tests/support/test_files.h"

namespace {

constexpr int kTreeFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr int kTreeRepetitions = 5;

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

bool MakeAlmostEmptyFolder(const std::wstring& folder) {
  return CreateDirectoryW(folder.c_str(), nullptr) && txtest::WriteBytes(folder + L"\\tarvex.exe", "MZ");
}

// Names that are valid 8.3 names (no alias), or long names (each with an 8.3 alias).
bool MakeTree(const std::wstring& folder, bool long_names) {
  if (!CreateDirectoryW(folder.c_str(), nullptr)) return false;
  for (int d = 0; d < kTreeFolders; ++d) {
    const std::wstring sub =
        folder + (long_names ? L"\\Component folder number " : L"\\d") + std::to_wstring(d);
    if (!CreateDirectoryW(sub.c_str(), nullptr)) return false;
    for (int f = 0; f < kFilesPerFolder; ++f) {
      const std::wstring name = long_names ? L"\\Installed payload file " + std::to_wstring(f) + L".resource.bin"
                                           : L"\\f" + std::to_wstring(f) + L".bin";
      if (!txtest::WriteBytes(sub + name, "sixteen bytes...")) return false;
    }
  }
  return true;
}

// The anchors: the plain depth-first delete that any program would write, addressing each entry
// by its long name, or by its 8.3 alias when it has one.
void BareDelete(const std::wstring& folder, bool by_alias) {
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path =
          folder + L"\\" + (by_alias && entry.cAlternateFileName[0] ? entry.cAlternateFileName : entry.cFileName);
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        BareDelete(path, by_alias);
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

struct TreeSide {
  const char* name;
  std::function<void(const std::wstring& folder)> run;
  std::vector<double> ms;
  bool left_behind = false;
};

// Each repetition makes a fresh tree for every side (outside the time) and runs the sides in a
// rotated order, so that no side always runs first.
void CompareOnTrees(const char* title, bool long_names, std::vector<TreeSide>& sides,
                    const std::function<std::wstring()>& next_folder) {
  for (int i = 0; i < kTreeRepetitions; ++i) {
    std::vector<std::wstring> folders;
    for (size_t s = 0; s < sides.size(); ++s) {
      folders.push_back(next_folder());
      if (!MakeTree(folders.back(), long_names)) {
        std::printf("%s: the 10 000-file tree could not be made\n", title);
        return;
      }
    }
    for (size_t k = 0; k < sides.size(); ++k) {
      const size_t s = (k + i) % sides.size();
      sides[s].ms.push_back(bench::TimeMs([&] { sides[s].run(folders[s]); }));
      if (txtest::PathExists(folders[s])) sides[s].left_behind = true;
    }
  }
  const double files = double(kTreeFolders) * kFilesPerFolder;
  std::printf("%s: %d folders with %d files each, %s names\n", title, kTreeFolders, kFilesPerFolder,
              long_names ? "long" : "8.3");
  const double figure = Median(sides[0].ms);
  for (TreeSide& side : sides) {
    const double ms = Median(side.ms);
    std::printf("    %-44s %10.3f ms (median of %d) %10.0f files/s%s\n", side.name, ms, kTreeRepetitions,
                files / (ms / 1000.0), side.left_behind ? "  (left the tree behind)" : "");
  }
  for (size_t s = 1; s < sides.size(); ++s) {
    std::printf("    time ratio figure/%s %.3f\n", sides[s].name, figure / Median(sides[s].ms));
  }
  std::printf("\n");
  std::fflush(stdout);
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
         BareDelete(folder, false);
       }});

  // 10 000 files: the tree is made before each timed run, outside the time.
  for (bool long_names : {true, false}) {
    std::vector<TreeSide> delete_sides = {
        {"DeleteTree", [](const std::wstring& folder) { utils::filesystem::DeleteTree(folder); }},
        {"bare walk by long name", [](const std::wstring& folder) { BareDelete(folder, false); }},
        {"bare walk by 8.3 alias", [](const std::wstring& folder) { BareDelete(folder, true); }},
    };
    CompareOnTrees("tree delete", long_names, delete_sides, next_folder);
    std::vector<TreeSide> uninstall_sides = {
        {"Uninstall", [](const std::wstring& folder) { Uninstall(Narrow(folder).c_str(), "exe"); }},
        {"bare walk by long name", [](const std::wstring& folder) { BareDelete(folder, false); }},
        {"bare walk by 8.3 alias", [](const std::wstring& folder) { BareDelete(folder, true); }},
    };
    CompareOnTrees("uninstall", long_names, uninstall_sides, next_folder);
  }
}
