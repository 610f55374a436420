#pragma once
// The library's one logger. Every component writes through Debug::Instance() with a level and a
// printf-style wide format (wide-string arguments with "%ls"):
//
//   utils::debug::Debug::Instance().Log(3, L"[Workers::Start] Starting worker (%ls)...", name.c_str());
//
// A line is the local time ("yyyy/MM/dd HH:mm:ss"), a colon, the level name, a tab, the message
// and a newline, appended in UTF-8 to "<name>_debug.log" in the log folder; a message is written
// when its level is at most the current one. Every 51st write (every 51st batch when writing
// asynchronously) tests the log's size, and a log of 10 MiB or more becomes "<name>_debug.bak.log".
// "<name>.mtx" marks the logger's run; a non-empty value "DebugLog" under the product's key of the
// current user raises the level to 4. While the logger runs, crash dumps of the running executable
// go to the log folder.
//
// Asynchronous writing queues the records for the "AsyncLogging" thread, which writes them once a
// second (at once when 100 are waiting). Whoever turned it on stops it with Shutdown() before the
// library is unloaded. Shutdown and the destructor never kill a writer that may hold the loader
// lock: outside that lock they wait (bounded) for the writer thread's end, and one still in its
// start or exit after that is left to end by itself; under it (FreeLibrary), where a thread can no
// longer end, they give the writer's loop only a short while. Then they write what is left.
//
// The logger never throws and never reports a failure: a line that cannot be written is lost.

#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "foundation/logging/crash_dumps.h"
#include "foundation/logging/log_queue.h"
#include "foundation/logging/stack_walker.h"
#include "foundation/sync/synchronization.h"
#include "system/threads/worker_thread.h"

namespace utils {
namespace debug {

enum LogLevel : int32_t {
  kLogCritical = 0,
  kLogWarning = 1,
  kLogInfo = 2,
  kLogDebug = 3,
  kLogFull = 4,  // set by "DebugLog"; writes what level 3 writes
};

// The registry places the logger reads and writes. The defaults are the product's; tests point
// them at a scratch key.
struct LoggerPlaces {
  HKEY product_root = HKEY_CURRENT_USER;
  std::wstring product_key = L"SOFTWARE\\Calvion Software";
  CrashDumpPlaces crash_dumps;
};

// What the logger has done so far, for tests and measurements.
struct LogWriteCounts {
  long stamps_made = 0;    // time-stamp texts formatted (at most one per second)
  long stream_opens = 0;   // log file opened: once per line, or once per batch when asynchronous
  long stream_writes = 0;  // writes to the log file: one per line, or one per batch
};

class Debug : public StackWalker, public system::IRunnable {
 public:
  static constexpr uint64_t kRotationSize = 0xA00000;  // 10 MiB
  static constexpr int32_t kWritesPerSizeTest = 50;    // the test runs on the call after these
  static constexpr size_t kQueueFlushCount = 100;
  static constexpr DWORD kWriterIntervalMs = 1000;
  // How long the destructor and Shutdown wait for the writer thread's end, outside the loader
  // lock.
  static constexpr DWORD kDestructorWriterStopMs = system::WorkerThread::kDestroyStopTimeoutMs;
  // How long they let the writer's loop return before the thread is killed (under the loader
  // lock, or once the thread has begun its body), and wait for the logger lock after a kill.
  static constexpr DWORD kDestructorWriterWaitMs = 2000;

  // The process-wide logger, built when the library is loaded.
  static Debug& Instance();
  enum InstanceState { kInstanceNotBuilt, kInstanceBuilt, kInstanceDestroyed };
  // Where the process-wide logger is in its life, without building it.
  static InstanceState ProcessLoggerState();

  Debug();
  explicit Debug(const LoggerPlaces& places);
  ~Debug() override;

  // Formats the message and writes it; always true.
  bool Log(int32_t level, const wchar_t* format, ...);
  bool LogV(int32_t level, const wchar_t* format, va_list args);

  // Sets the logger up on a folder: paths, lock file, crash-dump settings, the registry level and
  // asynchronous writing as asked. May be repeated. False (nothing changed) for an empty name or
  // directory.
  bool Init(const std::wstring& name, const std::wstring& suffix, const std::wstring& directory, int32_t level,
            bool asynchronous);
  // Stops the "AsyncLogging" thread as the destructor does, with every wait bounded, and writes
  // what is still queued on the calling thread; later messages are written at once. The core's
  // teardown and every export that set up the logger call it. Nothing when writing is not
  // asynchronous, or once a writer killed inside its loop has left the logger lock taken.
  void Shutdown();

  void SetLevel(int32_t level);
  int32_t GetLevel();
  // "stdout" prints the lines to standard output instead.
  void SetLogFile(const std::wstring& path);
  // Deletes the previous lock file and creates this one unless it is there already.
  void SetLockFile(const std::wstring& path);
  void SetAsync(bool on);

  bool Write(int32_t level, const std::wstring& text);
  // One line; with a stream slot the file stays open in it for the next line of a batch.
  bool WriteLine(int32_t level, const std::wstring& text, FILE** stream);
  // Writes every queued record: the lines are formatted into one text that goes to the file in
  // one write, with one open and one flush for the whole batch; without memory for that text,
  // the records are written one at a time.
  bool FlushQueue();
  // True when the log was moved onto the backup name.
  bool RotateIfNeeded();
  void ApplyRegistryLevel(const std::wstring& name);
  void RegisterCrashDumps(const std::wstring& directory);
  void RestoreCrashDumps();

  // An 8-bit report line: logged at level 2 and sent to the debugger.
  virtual void LogOutput(const char* line);

  // The "AsyncLogging" writer loop.
  void Execute(system::WorkerThread& thread) override;

  // "CRITICAL", "WARNING", "INFO", "DEBUG"; "" for any other level.
  static std::wstring LevelName(int32_t level);

  std::wstring LogFile();
  std::wstring BackupFile();
  std::wstring LockFile();
  bool LockFileExisted();
  bool IsAsync();
  bool IsWriterRunning() const { return worker_ != nullptr && worker_->IsRunning(); }
  size_t QueuedCount() { return queue_.Count(); }
  LogWriteCounts WriteCounts();
  const LoggerPlaces& Places() const { return places_; }
  // For tests: the memory for a batch's text cannot be had, as when memory runs out.
  void SetBatchTextFailure(bool fail);
  // For tests: the writer holds the logger lock this long on each pass, as one stuck in a write.
  void SetWriterStall(DWORD milliseconds) { InterlockedExchange(&writer_stall_ms_, static_cast<LONG>(milliseconds)); }
  // How many passes of the writer have begun such a stall.
  LONG WriterStalls() const { return InterlockedCompareExchange(const_cast<volatile LONG*>(&writer_stalls_), 0, 0); }

 private:
  bool WriteOwned(int32_t level, std::wstring&& text);
  // The local time text of this second, made afresh only when the second has changed.
  const std::wstring& Stamp();
  // Appends one line: with its line ends as the text stream writes them (CR LF), or as "\n"
  // for the stream to translate.
  void AppendLine(std::wstring* out, int32_t level, const std::wstring& text, bool line_ends_as_written);
  // Opens the log for appending, resetting its access list once when it refuses; false when it
  // cannot be opened.
  bool OpenLog(FILE** stream);
  // One write of the whole text through the stream's translation; false when part of it did not
  // go.
  bool WriteText(FILE* stream, const std::wstring& text);
  // One write of the text's UTF-8 bytes on a stream this logger opened in UTF-8 text mode: the
  // text already has the CR LF line ends that the mode would give it.
  bool WriteAsFileBytes(FILE* stream, const std::wstring& text);
  // The bytes in one raw write; false (nothing written) when the stream cannot be made raw.
  bool WriteUtf8(FILE* stream, const std::string& bytes);
  // The text with its CR LF line ends given back to the stream's own translation.
  bool WriteTranslated(FILE* stream, const std::wstring& text);
  void PrepareFolder(const std::wstring& directory);
  void StartWriter();
  // The stops of the destructor and Shutdown, as the caller holds the loader lock or not; true
  // when the writer was not killed inside its loop, so the logger's locks are free and what is
  // queued may still be written.
  bool StopWriter();
  bool StopWriterAndAwaitItsEnd();
  bool EndWriterUnderLoaderLock();
  bool WriterInItsLoop();
  bool TryEnterWithin(DWORD milliseconds);

  // The fields below up to the queue are guarded by lock_.
  bool lock_file_existed_ = false;
  std::wstring directory_;
  std::wstring name_;
  std::wstring suffix_;
  std::wstring log_file_;
  std::wstring backup_file_;
  std::wstring lock_file_;
  std::wstring versioned_path_;  // directory\name_suffix; kept with the other paths
  int32_t write_count_ = 0;
  int32_t level_ = kLogInfo;
  system::Synchronization lock_;
  // Made when the writer is first started; let go without being destroyed when its thread could
  // not be ended safely.
  std::unique_ptr<system::WorkerThread> worker_;
  LogQueue queue_;
  bool asynchronous_ = false;
  // The stamp cache: the second (file-time units / 10^7) that stamp_text_ shows. Under lock_.
  int64_t stamp_second_ = -1;
  std::wstring stamp_text_;
  LogWriteCounts counts_;
  bool fail_batch_texts_ = false;
  // 1 from the writer's start until its loop has returned.
  volatile LONG writer_active_ = 0;
  // Set when the writer thread reaches its loop.
  volatile LONG writer_entered_ = 0;
  // Set when a killed writer left lock_ taken: then no stop waits for it any more.
  volatile LONG lock_lost_ = 0;
  volatile LONG writer_stall_ms_ = 0;
  volatile LONG writer_stalls_ = 0;
  LoggerPlaces places_;
  CrashDumpSettings crash_dumps_;
};

}  // namespace debug
}  // namespace utils
