#include "foundation/logging/log_queue.h"

#include <utility>

namespace utils {
namespace debug {

namespace {

// Holds the lock unless the caller already does.
class OptionalLock {
 public:
  OptionalLock(system::Synchronization& lock, bool held) : lock_(held ? nullptr : &lock) {
    if (lock_ != nullptr) lock_->Enter();
  }
  ~OptionalLock() {
    if (lock_ != nullptr) lock_->Leave();
  }
  OptionalLock(const OptionalLock&) = delete;
  OptionalLock& operator=(const OptionalLock&) = delete;

 private:
  system::Synchronization* lock_;
};

}  // namespace

bool LogQueue::Push(const LogRecord& record, bool locked) {
  OptionalLock hold(lock_, locked);
  try {
    records_.push_back(record);
    return true;
  } catch (...) {
    return false;
  }
}

bool LogQueue::Push(LogRecord&& record, bool locked) {
  OptionalLock hold(lock_, locked);
  try {
    records_.push_back(std::move(record));
    return true;
  } catch (...) {
    return false;
  }
}

LogRecord LogQueue::Get(size_t index, bool locked) {
  OptionalLock hold(lock_, locked);
  if (index >= records_.size()) return LogRecord();
  try {
    return records_[index];
  } catch (...) {
    return LogRecord();
  }
}

void LogQueue::Erase(size_t index, bool locked) {
  OptionalLock hold(lock_, locked);
  if (index < records_.size()) records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool LogQueue::TakeFront(LogRecord* record, bool locked) {
  OptionalLock hold(lock_, locked);
  if (records_.empty()) return false;
  if (record != nullptr) {
    record->text.swap(records_.front().text);
    record->level = records_.front().level;
  }
  records_.erase(records_.begin());
  return true;
}

void LogQueue::TakeAll(std::vector<LogRecord>* records, bool locked) {
  OptionalLock hold(lock_, locked);
  if (records == nullptr) {
    records_.clear();
    return;
  }
  records->clear();
  records->swap(records_);
}

size_t LogQueue::Count(bool locked) {
  OptionalLock hold(lock_, locked);
  return records_.size();
}

}  // namespace debug
}  // namespace utils
