#pragma once
// What the load-order probe library saw of the process-wide objects at each point of its load and
// unload. Shared by the probe and the test that loads it.

#include <windows.h>

namespace load_order_probe {

// The points, in the order of the load steps they stand between.
enum Point { kBeforeTables, kAfterTables, kAfterLogger, kAfterHttp, kPointCount };

struct Snapshot {
  LONG seen = 0;         // 1 once the snapshot was taken
  LONG sequence = 0;     // when, counted over the probe's construction and destruction snapshots
  LONG constants = 0;    // the constants read their values
  LONG tables = 0;       // every name table is built
  LONG logger = 0;       // 0 not built, 1 built, 2 destroyed
  LONG http = 0;         // the HTTP initialisation has run
  LONG http_alive = 0;   // destruction only: the TLS library under HTTP is not cleaned up yet
};

struct Trace {
  Snapshot built[kPointCount];
  Snapshot destroyed[kPointCount];
};

// Exported by the probe: copies what it saw while loading into *trace and records there what it
// sees while it is unloaded. *trace must outlive the library.
using TraceFunction = void (*)(Trace* trace);
constexpr char kTraceExport[] = "TxLoadOrderTrace";

}  // namespace load_order_probe
