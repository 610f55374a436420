// The process-wide objects come to exist in their load order (constants, name tables, logger,
// HTTP initialisation) and go in the reverse order, seen from observers placed between the steps
// in a library linked as the product library is.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/core/exports/exports_test_support.h"
#include "tests/core/unload/probes/load_order_trace.h"

namespace {

using load_order_probe::Snapshot;

enum Logger : LONG { kNotBuilt = 0, kBuilt = 1, kDestroyed = 2 };

struct Expected {
  const char* point;
  LONG tables;
  LONG logger;
  LONG http;
};

TEST(LoadOrder, ObjectsAreBuiltInTheirOrderAndDestroyedInReverse) {
  const std::wstring path = exports_test::ProgramFolder() + L"\\tx_load_order_probe.dll";
  // Kept past the unload, which writes into it.
  auto trace = std::make_unique<load_order_probe::Trace>();
  HMODULE probe = LoadLibraryW(path.c_str());
  ASSERT_NE(probe, nullptr) << "load failed, error " << GetLastError();
  auto take = reinterpret_cast<load_order_probe::TraceFunction>(
      reinterpret_cast<void*>(GetProcAddress(probe, load_order_probe::kTraceExport)));
  ASSERT_NE(take, nullptr);
  take(trace.get());
  ASSERT_TRUE(FreeLibrary(probe));
  ASSERT_EQ(GetModuleHandleW(L"tx_load_order_probe.dll"), nullptr);

  // Built: each step finds the steps before it done and the ones after it not yet begun.
  const Expected built[] = {
      {"before the tables", 0, kNotBuilt, 0},
      {"after the tables", 1, kNotBuilt, 0},
      {"after the logger", 1, kBuilt, 0},
      {"after the HTTP initialisation", 1, kBuilt, 1},
  };
  LONG last = 0;
  for (int i = 0; i < load_order_probe::kPointCount; ++i) {
    SCOPED_TRACE(built[i].point);
    const Snapshot& seen = trace->built[i];
    ASSERT_EQ(seen.seen, 1);
    EXPECT_GT(seen.sequence, last);
    last = seen.sequence;
    EXPECT_EQ(seen.constants, 1);
    EXPECT_EQ(seen.tables, built[i].tables);
    EXPECT_EQ(seen.logger, built[i].logger);
    EXPECT_EQ(seen.http, built[i].http);
  }

  // Destroyed in the reverse order: the HTTP clean-up first, then the logger, and the observers'
  // own destructors in between, from the last built to the first.
  const Snapshot* gone = trace->destroyed;
  for (int i = load_order_probe::kPointCount - 1; i >= 0; --i) {
    SCOPED_TRACE(built[i].point);
    ASSERT_EQ(gone[i].seen, 1);
    EXPECT_GT(gone[i].sequence, last);
    last = gone[i].sequence;
    EXPECT_EQ(gone[i].constants, 1);
  }
  EXPECT_EQ(gone[load_order_probe::kAfterHttp].http_alive, 1);
  EXPECT_EQ(gone[load_order_probe::kAfterHttp].logger, kBuilt);
  EXPECT_EQ(gone[load_order_probe::kAfterLogger].http_alive, 0);
  EXPECT_EQ(gone[load_order_probe::kAfterLogger].logger, kBuilt);
  EXPECT_EQ(gone[load_order_probe::kAfterTables].logger, kDestroyed);
  EXPECT_EQ(gone[load_order_probe::kBeforeTables].logger, kDestroyed);
}

}  // namespace
