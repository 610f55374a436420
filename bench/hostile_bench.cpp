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
