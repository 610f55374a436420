#include "core/protection/scan_state.h"

using utils::system::ScopedLock;

namespace sdk {
namespace core {

namespace {

void Drain(ScanState::Queue& queue) {
  while (!queue.empty()) queue.pop_front();
}

}  // namespace

ScanState::ScanState() {
  for (std::atomic<bool>& flag : flags) flag.store(false);
  for (std::atomic<int64_t>& total : totals) total.store(0);
}

ScanState::~ScanState() = default;

void ScanState::Reset() {
  random.Reseed();
  ScopedLock hold(lock);
  Drain(first_queue);
  Drain(second_queue);
  texts.clear();
  for (std::atomic<bool>& flag : flags) flag.exchange(false);
  text.clear();
  for (std::atomic<int64_t>& total : totals) total.exchange(0);
  marker.fields.fill(-1);
  for (std::wstring& marker_text : marker.texts) marker_text.clear();
  records.clear();
  counter.exchange(0);
  last_flag.exchange(false);
}

}  // namespace core
}  // namespace sdk
