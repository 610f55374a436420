// The checks that keep careless callers out: the tree delete's refusal (the protected folders
// worked out on the first call, then text and identity comparisons on each) beside the path
// lookups any caller makes anyway, and the guarded read of an export's text beside strlen.
#include <windows.h>

#include <cstring>
#include <string>

#include "bench/harness.h"
#include "foundation/buffer/guarded_memory.h"
#include "foundation/files/tree_delete.h"
#include "tests/support/test_files.h"

namespace {

constexpr int kChecks = 1000;
constexpr int kReads = 100000;

volatile size_t g_sink = 0;

}  // namespace

TX_BENCH_GROUP(refusal) {
  txtest::ScratchFolder scratch(L"bench-refusal");
  if (!scratch.Created() || !scratch.MakeDir(L"install") || !scratch.MakeDir(L"install\\engine")) return;
  const std::wstring folder = scratch.Path(L"install\\engine");

  bench::Report("refusal: first check in the process", "ms",
                bench::TimeMs([&] { g_sink = g_sink + utils::filesystem::IsRefusedTreePath(folder); }));
  bench::Compare(
      "refusal: check of a scratch folder",
      {"IsRefusedTreePath",
       [&] {
         for (int i = 0; i < kChecks; ++i) g_sink = g_sink + utils::filesystem::IsRefusedTreePath(folder);
       }},
      {"full + long name + attributes",
       [&] {
         wchar_t full[MAX_PATH];
         wchar_t long_name[MAX_PATH];
         for (int i = 0; i < kChecks; ++i) {
           GetFullPathNameW(folder.c_str(), MAX_PATH, full, nullptr);
           GetLongPathNameW(full, long_name, MAX_PATH);
           g_sink = g_sink + GetFileAttributesW(long_name);
         }
       }},
      kChecks, "checks");
  // What any check of the opened folder must do at least: open it, read its final path and its
  // identity, and the identity of each of its parents.
  bench::Compare(
      "refusal: later check beside the opened folder's own facts",
      {"IsRefusedTreePath",
       [&] {
         for (int i = 0; i < kChecks; ++i) g_sink = g_sink + utils::filesystem::IsRefusedTreePath(folder);
       }},
      {"open + final path + identities up the path",
       [&] {
         wchar_t final_path[MAX_PATH];
         for (int i = 0; i < kChecks; ++i) {
           std::wstring path = folder;
           for (;;) {
             HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, 7, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
             if (handle == INVALID_HANDLE_VALUE) break;
             BY_HANDLE_FILE_INFORMATION information;
             GetFileInformationByHandle(handle, &information);
             if (path == folder) GetFinalPathNameByHandleW(handle, final_path, MAX_PATH, 0);
             CloseHandle(handle);
             g_sink = g_sink + information.nFileIndexLow;
             const size_t slash = path.find_last_of(L'\\');
             if (slash == std::wstring::npos || slash < 3) break;
             path.resize(slash);
           }
         }
       }},
      kChecks, "checks");

  const std::string text = std::string("C:\\Program Files\\Tarvex\\") + std::string(200, 'x') + ".exe";
  bench::Compare(
      "export text: a 230-byte path",
      {"GuardedReadText",
       [&] {
         std::string out;
         for (int i = 0; i < kReads; ++i) {
           utils::GuardedReadText(text.c_str(), 0x10000, &out);
           g_sink = g_sink + out.size();
         }
       }},
      {"strlen + copy into the same string",
       [&] {
         // One string for all the reads, as the guarded read fills the caller's string again.
         std::string out;
         for (int i = 0; i < kReads; ++i) {
           out.assign(text.c_str(), std::strlen(text.c_str()));
           g_sink = g_sink + out.size();
         }
       }},
      kReads, "texts");
}
