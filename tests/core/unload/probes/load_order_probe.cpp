// The library's layers, linked as the library links them, with observers placed between the
// steps of the load: each one looks, as it is built and as it is destroyed, at which of the
// process-wide objects exist.
#include <openssl/crypto.h>

#include "foundation/http/curl_transfer.h"
#include "foundation/logging/debug.h"
#include "foundation/logging/load_order.h"
#include "tables/load_state.h"
#include "tests/core/unload/probes/load_order_trace.h"
#include "vocabulary/module_constants.h"

namespace {

using load_order_probe::Point;
using load_order_probe::Snapshot;
using load_order_probe::Trace;

Trace g_built_trace;
Trace* volatile g_sink = nullptr;
volatile LONG g_sequence = 0;

void Take(Snapshot* snapshot, bool destroying) {
  snapshot->sequence = InterlockedIncrement(&g_sequence);
  snapshot->constants = sdk::vocabulary::RemoveEverythingMarker[0] == L'#' ? 1 : 0;
  snapshot->tables = utils::tables::LoadTimeTablesComplete() ? 1 : 0;
  snapshot->logger = static_cast<LONG>(utils::debug::Debug::ProcessLoggerState());
  snapshot->http = utils::curl::IsGlobalInitialized() ? 1 : 0;
  // Before the HTTP initialisation this would start the TLS library itself; after its clean-up
  // it answers 0.
  if (destroying) snapshot->http_alive = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1 ? 1 : 0;
  snapshot->seen = 1;
}

class Observer {
 public:
  explicit Observer(Point point) : point_(point) { Take(&g_built_trace.built[point_], false); }
  ~Observer() {
    Trace* sink = g_sink;
    if (sink != nullptr) Take(&sink->destroyed[point_], true);
  }

 private:
  Point point_;
};

Observer g_before_tables TX_LOAD_ORDER(utils::load_order::kWin32kServiceNames - 1)(load_order_probe::kBeforeTables);
Observer g_after_tables TX_LOAD_ORDER(utils::load_order::kNameLists + 1)(load_order_probe::kAfterTables);
Observer g_after_logger TX_LOAD_ORDER(utils::load_order::kLogger + 1)(load_order_probe::kAfterLogger);
Observer g_after_http TX_LOAD_ORDER(utils::load_order::kHttp + 1)(load_order_probe::kAfterHttp);

}  // namespace

extern "C" __declspec(dllexport) void TxLoadOrderTrace(Trace* trace) {
  if (trace == nullptr) return;
  for (int i = 0; i < load_order_probe::kPointCount; ++i) trace->built[i] = g_built_trace.built[i];
  g_sink = trace;
}
