#pragma once
// The scan engine's shared state: what its scans queue, count and mark while they run. The
// engine fills it; the stop path empties it with Reset. The queues, the list of texts and the
// non-atomic members are guarded by the lock; flags and counters are atomic.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "foundation/encoding/random.h"
#include "foundation/sync/synchronization.h"
#include "foundation/sync/templ.h"

namespace sdk {
namespace core {

class ScanState : public utils::templ::INonCopyable {
 public:
  static constexpr size_t kFlagCount = 5;
  static constexpr size_t kTotalCount = 2;
  static constexpr size_t kMarkerFieldCount = 8;
  static constexpr size_t kMarkerTextCount = 2;

  // The engine's items are of its own types; a queue holds shared references to them.
  using Queue = std::deque<std::shared_ptr<void>>;

  struct Marker {
    Marker() { fields.fill(-1); }
    std::array<int32_t, kMarkerFieldCount> fields;
    std::array<std::wstring, kMarkerTextCount> texts;
  };

  ScanState();
  ~ScanState() override;

  // Reseeds the generator, empties the queues (releasing references one at a time from the
  // front), the texts and the records, and brings flags, counters and the marker back to their
  // start values (false, 0, fields -1 and texts empty).
  void Reset();

  utils::RandomGenerator random;
  utils::system::Synchronization lock;
  Queue first_queue;
  Queue second_queue;
  std::vector<std::wstring> texts;
  std::array<std::atomic<bool>, kFlagCount> flags;
  std::atomic<bool> last_flag{false};
  std::atomic<int32_t> counter{0};
  std::wstring text;
  std::array<std::atomic<int64_t>, kTotalCount> totals;
  Marker marker;
  // Records the engine owns; Reset destroys them.
  std::vector<std::shared_ptr<void>> records;
};

}  // namespace core
}  // namespace sdk
