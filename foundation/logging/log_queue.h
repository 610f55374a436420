#pragma once
// The logger's queue of records waiting for the asynchronous writer, in arrival order, under its
// own lock. The logger takes its own lock before this one when it holds both.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/sync/synchronization.h"

namespace utils {
namespace debug {

struct LogRecord {
  std::wstring text;
  int32_t level = 0;
};

class LogQueue {
 public:
  LogQueue() = default;
  LogQueue(const LogQueue&) = delete;
  LogQueue& operator=(const LogQueue&) = delete;

  // Each operation takes the queue's lock unless the caller says it holds it already.
  // False when the record could not be stored (out of memory).
  bool Push(const LogRecord& record, bool locked = false);
  bool Push(LogRecord&& record, bool locked = false);
  // A copy of the record at the index; an empty record with level 0 when out of range.
  LogRecord Get(size_t index, bool locked = false);
  // Nothing when out of range.
  void Erase(size_t index, bool locked = false);
  // Get(0) and Erase(0) under one holding of the lock; false when the queue was empty.
  bool TakeFront(LogRecord* record, bool locked = false);
  // Every record, in arrival order, moved into *records (whose earlier content is dropped).
  void TakeAll(std::vector<LogRecord>* records, bool locked = false);
  size_t Count(bool locked = false);

  system::Synchronization& Lock() { return lock_; }

 private:
  std::vector<LogRecord> records_;
  system::Synchronization lock_;
};

}  // namespace debug
}  // namespace utils
