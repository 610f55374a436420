#include "foundation/logging/debug.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <new>
#include <utility>
#include <vector>

#include "foundation/files/file_functions.h"
#include "foundation/files/file_item.h"
#include "foundation/logging/load_order.h"
#include "foundation/logging/loader_lock.h"
#include "foundation/streams/file_stream.h"
#include "foundation/text/wide_text.h"
#include "foundation/time/date_time.h"
#include "system/os/os_version.h"
#include "system/process/image_path.h"
#include "system/process/process_info.h"
#include "system/registry/registry_key.h"
#include "system/security/access_control.h"

namespace utils {
namespace debug {

namespace {

const wchar_t kStdout[] = L"stdout";
// Appended, text mode, UTF-8: "at,ccs=UTF-8".
constexpr uint32_t kLogStreamFlags =
    filesystem::kStreamAppend | filesystem::kStreamText | filesystem::kStreamUtf8Text;

// Most messages fit the first buffer and are formatted once; longer ones are measured first.
std::wstring FormatMessageText(const wchar_t* format, va_list args) {
  if (format == nullptr) return std::wstring();
  try {
    wchar_t first[512];
    va_list copy;
    va_copy(copy, args);
    const int fitted = _vsnwprintf(first, sizeof(first) / sizeof(first[0]), format, copy);
    va_end(copy);
    if (fitted >= 0 && static_cast<size_t>(fitted) < sizeof(first) / sizeof(first[0])) {
      return std::wstring(first, static_cast<size_t>(fitted));
    }
    va_copy(copy, args);
    const int length = _vscwprintf(format, copy);
    va_end(copy);
    if (length <= 0) return std::wstring();
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    va_copy(copy, args);
    const int written = _vsnwprintf(&text[0], text.size(), format, copy);
    va_end(copy);
    if (written < 0) return std::wstring();
    text.resize(static_cast<size_t>(written));
    return text;
  } catch (...) {
    return std::wstring();
  }
}

// The level's name without building a string.
const wchar_t* LevelText(int32_t level) {
  switch (level) {
    case 0:
      return L"CRITICAL";
    case 1:
      return L"WARNING";
    case 2:
      return L"INFO";
    case 3:
      return L"DEBUG";
    default:
      return L"";
  }
}

// A new folder gets the standard access list as it is created, so nothing is reset afterwards.
DWORD CreateDirectoryWithAccessList(const std::wstring& directory) {
  if (directory.empty()) return ERROR_INVALID_PARAMETER;
  PSECURITY_DESCRIPTOR descriptor = system::CreateOpenSecurityDescriptor();
  if (descriptor == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  SECURITY_ATTRIBUTES attributes = {};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;
  const DWORD result = CreateDirectoryW(directory.c_str(), &attributes) ? ERROR_SUCCESS : GetLastError();
  free(descriptor);
  return result;
}

}  // namespace

namespace {

// The process-wide logger's address while it lives, and whether it has been destroyed.
Debug* volatile g_process_logger = nullptr;
volatile LONG g_process_logger_destroyed = 0;

// Builds the process-wide logger at its step of the load, before any exported function runs.
struct LoadTimeLogger {
  LoadTimeLogger() { Debug::Instance(); }
};
LoadTimeLogger g_load_time_logger TX_LOAD_ORDER(load_order::kLogger);

}  // namespace

Debug& Debug::Instance() {
  static Debug instance;
  static Debug* const registered = (g_process_logger = &instance);
  (void)registered;
  return instance;
}

Debug::InstanceState Debug::ProcessLoggerState() {
  if (InterlockedCompareExchange(&g_process_logger_destroyed, 0, 0) != 0) return kInstanceDestroyed;
  return g_process_logger != nullptr ? kInstanceBuilt : kInstanceNotBuilt;
}

Debug::Debug() : Debug(LoggerPlaces()) {}

Debug::Debug(const LoggerPlaces& places)
    : StackWalker(GetCurrentProcessId(), GetCurrentProcess()),
      places_(places),
      crash_dumps_(places.crash_dumps) {}

Debug::~Debug() {
  if (g_process_logger == this) {
    g_process_logger = nullptr;
    InterlockedExchange(&g_process_logger_destroyed, 1);
  }
  const bool writer_gone = StopWriter();
  // A writer that had to be killed may have left the locks taken: then nothing more is written.
  const bool locked = writer_gone && lock_.TryEnter();
  if (locked) {
    asynchronous_ = false;
    if (queue_.Count() != 0) FlushQueue();
  }
  if (!lock_file_.empty()) filesystem::DeleteFilePath(lock_file_);
  RestoreCrashDumps();
  if (locked) lock_.Leave();
}

std::wstring Debug::LevelName(int32_t level) { return LevelText(level); }

bool Debug::Log(int32_t level, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(level, format, args);
  va_end(args);
  return true;
}

bool Debug::LogV(int32_t level, const wchar_t* format, va_list args) {
  try {
    WriteOwned(level, FormatMessageText(format, args));
  } catch (...) {
  }
  return true;
}

bool Debug::Init(const std::wstring& name, const std::wstring& suffix, const std::wstring& directory, int32_t level,
                 bool asynchronous) {
  if (name.empty() || directory.empty()) return false;
  try {
    {
      system::ScopedLock hold(lock_);
      directory_ = directory;
      name_ = name;
      suffix_ = suffix;
    }
    SetLevel(level);
    PrepareFolder(directory);
    SetLockFile(directory + L"\\" + name + L".mtx");
    SetLogFile(directory + L"\\" + name + L"_debug.log");
    {
      system::ScopedLock hold(lock_);
      backup_file_ = directory + L"\\" + name + L"_debug.bak.log";
      versioned_path_ = directory + L"\\" + name + L"_" + suffix;
    }
    RegisterCrashDumps(directory);
    ApplyRegistryLevel(name);
    SetAsync(asynchronous);
  } catch (...) {
  }
  return true;
}

void Debug::PrepareFolder(const std::wstring& directory) {
  filesystem::FileItem folder(directory);
  if (folder.IsFile()) folder.Delete();
  if (!folder.IsDirectory()) {
    const DWORD created = CreateDirectoryWithAccessList(folder.GetPath());
    if (created != ERROR_ALREADY_EXISTS) return;
  }
  // The folder and its direct entries; links and hard-linked files are left alone.
  filesystem::ResetDaclTree(folder.path.qualified, false, -1);
}

void Debug::SetLevel(int32_t level) {
  system::ScopedLock hold(lock_);
  level_ = level;
}

int32_t Debug::GetLevel() {
  system::ScopedLock hold(lock_);
  return level_;
}

void Debug::SetLogFile(const std::wstring& path) {
  system::ScopedLock hold(lock_);
  log_file_ = path;
  if (path != kStdout && filesystem::FileExists(path)) filesystem::ResetFileDacl(path);
}

void Debug::SetLockFile(const std::wstring& path) {
  system::ScopedLock hold(lock_);
  if (path == lock_file_) return;
  if (!lock_file_.empty()) filesystem::DeleteFilePath(lock_file_);
  lock_file_ = path;
  lock_file_existed_ = false;
  if (path.empty()) return;
  if (filesystem::PathHasAttributes(path)) {
    lock_file_existed_ = true;
  } else {
    filesystem::CreateNewFile(path);
  }
}

void Debug::SetAsync(bool on) {
  if (on) {
    {
      system::ScopedLock hold(lock_);
      asynchronous_ = true;
    }
    StartWriter();
    return;
  }
  // The writer takes the logger lock for every line, so it is stopped without holding it.
  if (StopWriter()) {
    lock_.Enter();
  } else if (!TryEnterWithin(kDestructorWriterWaitMs)) {
    // Killed inside its loop, the writer left the lock taken for good.
    InterlockedExchange(&lock_lost_, 1);
    return;
  }
  if (queue_.Count() != 0) FlushQueue();
  asynchronous_ = false;
  lock_.Leave();
}

bool Debug::TryEnterWithin(DWORD milliseconds) {
  for (DWORD waited = 0;; waited += 10) {
    if (lock_.TryEnter()) return true;
    if (waited >= milliseconds) return false;
    Sleep(10);
  }
}

void Debug::Shutdown() {
  if (InterlockedCompareExchange(&lock_lost_, 0, 0) != 0) return;
  bool active = worker_ != nullptr && worker_->Handle() != nullptr;
  if (!active) {
    system::ScopedLock hold(lock_);
    active = asynchronous_ || queue_.Count() != 0;
  }
  if (active) SetAsync(false);
}

void Debug::StartWriter() {
  if (worker_ == nullptr) {
    // Made on first use: the logger is built at load, where nothing may throw.
    worker_.reset(new (std::nothrow) system::WorkerThread(this));
    if (worker_ == nullptr) return;
  }
  if (worker_->IsRunning()) return;
  // A thread that has ended still holds its handle; Terminate returns the object to idle.
  if (worker_->Handle() != nullptr) worker_->Terminate();
  InterlockedExchange(&writer_entered_, 0);
  InterlockedExchange(&writer_active_, 1);
  if (worker_->Start(L"AsyncLogging", false) == 0) InterlockedExchange(&writer_active_, 0);
}

bool Debug::StopWriter() {
  return CallerHoldsLoaderLock() ? EndWriterUnderLoaderLock() : StopWriterAndAwaitItsEnd();
}

bool Debug::WriterInItsLoop() {
  return InterlockedCompareExchange(&writer_entered_, 0, 0) != 0 &&
         InterlockedCompareExchange(&writer_active_, 0, 0) != 0;
}

bool Debug::StopWriterAndAwaitItsEnd() {
  if (worker_ == nullptr || worker_->Handle() == nullptr) return true;
  if (worker_->StopEvent()) worker_->StopEvent()->Set();
  // The thread's end is awaited, not only its loop's: on its way in and out a thread holds the
  // loader lock, and killed there it would leave that lock taken for the rest of the process.
  if (system::WaitForHandle(worker_->Handle(), kDestructorWriterStopMs)) {
    worker_->Terminate();  // only closes the handle of the ended thread
    return true;
  }
  if (WriterInItsLoop()) {
    // Stuck inside its own loop, where it takes no loader lock: killed as any worker that does
    // not stop. It may have left the logger's locks taken, so nothing more is written.
    worker_->Terminate();
    return false;
  }
  // Still in its start or its exit, where it may hold the loader lock: not killed. One that has
  // not begun its body never will; one that has is on its way into its loop or out of it, and
  // sees the stop request at once.
  if (!worker_->Withdraw()) {
    for (DWORD waited = 0; waited < kDestructorWriterWaitMs && InterlockedCompareExchange(&writer_active_, 0, 0) != 0;
         waited += 10) {
      Sleep(10);
    }
    if (InterlockedCompareExchange(&writer_active_, 0, 0) != 0) {
      worker_->Terminate();
      return false;
    }
  }
  // Its thread object is let go to outlive this logger, and the thread ends by itself; a later
  // start makes a new one.
  worker_.release();
  return true;
}

bool Debug::EndWriterUnderLoaderLock() {
  if (worker_ == nullptr || worker_->Handle() == nullptr) return true;
  if (worker_->StopEvent()) worker_->StopEvent()->Set();
  // A writer that has not begun its body (under the loader lock a new thread cannot even start)
  // never will, and holds none of the logger's locks.
  const bool never_ran = worker_->Withdraw();
  if (!never_ran && worker_->IsRunning()) {
    // Under the loader lock a thread cannot end, so its end is never awaited: only the loop's
    // return, for a short while.
    for (DWORD waited = 0; waited < kDestructorWriterWaitMs; waited += 10) {
      if (InterlockedCompareExchange(&writer_active_, 0, 0) == 0 || !worker_->IsRunning()) break;
      Sleep(10);
    }
  }
  const bool left = never_ran || InterlockedCompareExchange(&writer_active_, 0, 0) == 0 || !worker_->IsRunning() ||
                    InterlockedCompareExchange(&writer_entered_, 0, 0) == 0;
  // The caller holds the loader lock, so the thread does not: past its loop it waits for that
  // lock to end, and killing it there frees the object before the library's code goes away.
  worker_->Terminate();
  return left;
}

bool Debug::Write(int32_t level, const std::wstring& text) {
  try {
    return WriteOwned(level, std::wstring(text));
  } catch (...) {
    return true;
  }
}

bool Debug::WriteOwned(int32_t level, std::wstring&& text) {
  {
    system::ScopedLock hold(lock_);
    if (asynchronous_) {
      // Records are filtered by level when they are written.
      LogRecord record;
      record.text.swap(text);
      record.level = level;
      queue_.Push(std::move(record));
      if (queue_.Count() < kQueueFlushCount) return true;
      return FlushQueue();
    }
  }
  RotateIfNeeded();
  WriteLine(level, text, nullptr);
  return true;
}

const std::wstring& Debug::Stamp() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  if (ticks / kTicksPerSecond != stamp_second_ || stamp_text_.empty()) {
    const DateTime time = DateTime::Now();
    stamp_text_ = time.ToString(false);
    stamp_second_ = static_cast<int64_t>(time.Value()) / kTicksPerSecond;
    ++counts_.stamps_made;
  }
  return stamp_text_;
}

void Debug::AppendLine(std::wstring* out, int32_t level, const std::wstring& text, bool line_ends_as_written) {
  // As "%ls:", "%ls\t", "%ls", "\n" would write it: the message ends at its first NUL.
  out->append(Stamp());
  out->push_back(L':');
  out->append(LevelText(level));
  out->push_back(L'\t');
  const wchar_t* message = text.c_str();
  const size_t length = wcslen(message);
  if (!line_ends_as_written) {
    out->append(message, length);
    out->push_back(L'\n');
    return;
  }
  // The text stream turns every "\n" into CR LF, whatever stands before it.
  size_t from = 0;
  for (size_t i = 0; i < length; ++i) {
    if (message[i] != L'\n') continue;
    out->append(message + from, i - from);
    out->append(L"\r\n");
    from = i + 1;
  }
  out->append(message + from, length - from);
  out->append(L"\r\n");
}

bool Debug::OpenLog(FILE** stream) {
  int result = filesystem::OpenFileStream(log_file_, stream, kLogStreamFlags);
  if (result == EACCES) {
    filesystem::ResetFileDacl(log_file_);
    result = filesystem::OpenFileStream(log_file_, stream, kLogStreamFlags);
  }
  if (result != 0 || *stream == nullptr) return false;
  ++counts_.stream_opens;
  return true;
}

bool Debug::WriteText(FILE* stream, const std::wstring& text) {
  // The stream is in UTF-8 text mode: it takes UTF-16 and writes UTF-8 with CR LF line ends.
  ++counts_.stream_writes;
  return fwrite(text.data(), sizeof(wchar_t), text.size(), stream) == text.size();
}

bool Debug::WriteUtf8(FILE* stream, const std::string& bytes) {
  // The runtime's own translation is slow; the stream was opened in its UTF-8 text mode (which
  // decided the byte-order mark) and takes the same bytes, made in one conversion, raw.
  if (_setmode(_fileno(stream), _O_BINARY) == -1) return false;
  // Unbuffered, the whole text goes to the file in one write instead of buffer-sized pieces.
  setvbuf(stream, nullptr, _IONBF, 0);
  ++counts_.stream_writes;
  fwrite(bytes.data(), 1, bytes.size(), stream);
  return true;
}

bool Debug::WriteTranslated(FILE* stream, const std::wstring& text) {
  // Give the stream back its "\n" line ends to translate: every CR LF here was one.
  try {
    std::wstring translated;
    translated.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      if (!(text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')) translated.push_back(text[i]);
    }
    return WriteText(stream, translated);
  } catch (...) {
    return false;
  }
}

bool Debug::WriteAsFileBytes(FILE* stream, const std::wstring& text) {
  const std::string bytes = WideToUtf8(text);
  if (!bytes.empty() && WriteUtf8(stream, bytes)) return true;
  return WriteTranslated(stream, text);
}

bool Debug::WriteLine(int32_t level, const std::wstring& text, FILE** stream) {
  system::ScopedLock hold(lock_);
  if (level > level_) return true;
  try {
    if (log_file_ == kStdout) {
      const std::wstring& stamp = Stamp();
      fwprintf(stdout, L"%ls:", stamp.c_str());
      fwprintf(stdout, L"%ls\t", LevelText(level));
      fwprintf(stdout, L"%ls", text.c_str());
      fwprintf(stdout, L"\n");
      fflush(stdout);
      return true;
    }
    if (log_file_.empty()) return true;
    // A caller's stream may be any stream: it gets the text for its own translation.
    const bool callers_stream = stream != nullptr;
    std::wstring line;
    AppendLine(&line, level, text, !callers_stream);
    FILE* local = nullptr;
    FILE** slot = callers_stream ? stream : &local;
    if (*slot == nullptr && !OpenLog(slot)) return true;
    if (callers_stream) {
      WriteText(*slot, line);
      // The stream stays open; the line still reaches the file before the lock is let go, so
      // lines of other writers never land inside it.
      fflush(*slot);
    } else {
      WriteAsFileBytes(*slot, line);
      filesystem::CloseFileStream(&local);
    }
  } catch (...) {
  }
  return true;
}

bool Debug::FlushQueue() {
  // One holding for the whole batch: records reach the file in arrival order even when the
  // writer and a caller flush at the same time, and no other line lands inside the batch.
  system::ScopedLock hold(lock_);
  RotateIfNeeded();
  std::vector<LogRecord> records;
  queue_.TakeAll(&records);
  if (records.empty()) return true;
  if (log_file_ == kStdout || log_file_.empty()) {
    for (const LogRecord& record : records) WriteLine(record.level, record.text, nullptr);
    return true;
  }
  FILE* stream = nullptr;
  std::wstring batch;
  std::string bytes;
  bool batched = false;
  try {
    if (fail_batch_texts_) throw std::bad_alloc();
    for (const LogRecord& record : records) {
      if (record.level <= level_) AppendLine(&batch, record.level, record.text, true);
    }
    bytes = WideToUtf8(batch);
    // An empty conversion of a text that is not empty is the converter running out of memory.
    batched = batch.empty() || !bytes.empty();
  } catch (...) {
  }
  if (batched) {
    try {
      if (!batch.empty() && OpenLog(&stream) && !WriteUtf8(stream, bytes)) WriteTranslated(stream, batch);
    } catch (...) {
    }
  } else {
    // No memory for the batch's text: the records go one at a time through one stream, so a
    // memory failure loses at most the record being formatted.
    std::wstring().swap(batch);
    std::string().swap(bytes);
    for (const LogRecord& record : records) WriteLine(record.level, record.text, &stream);
  }
  // Closing flushes the batch: one flush for all its lines.
  filesystem::CloseFileStream(&stream);
  return true;
}

void Debug::SetBatchTextFailure(bool fail) {
  system::ScopedLock hold(lock_);
  fail_batch_texts_ = fail;
}

LogWriteCounts Debug::WriteCounts() {
  system::ScopedLock hold(lock_);
  return counts_;
}

bool Debug::RotateIfNeeded() {
  system::ScopedLock hold(lock_);
  if (log_file_ == kStdout) return false;
  const int32_t before = write_count_++;
  if (before < kWritesPerSizeTest) return false;
  write_count_ = 0;
  if (log_file_.empty() || filesystem::GetPathFileSize(log_file_) < kRotationSize) return false;
  filesystem::DeleteFilePath(backup_file_);
  return filesystem::MovePath(log_file_, backup_file_, nullptr, true);
}

void Debug::Execute(system::WorkerThread& thread) {
  InterlockedExchange(&writer_entered_, 1);
  while (!thread.IsStopRequested()) {
    size_t count = 0;
    {
      system::ScopedLock hold(lock_);
      count = queue_.Count();
      const LONG stall = InterlockedCompareExchange(&writer_stall_ms_, 0, 0);
      if (stall != 0) {
        InterlockedIncrement(&writer_stalls_);
        Sleep(static_cast<DWORD>(stall));
      }
    }
    if (count != 0) FlushQueue();
    if (!thread.WaitForStop(kWriterIntervalMs)) break;
  }
  InterlockedExchange(&writer_active_, 0);
}

void Debug::ApplyRegistryLevel(const std::wstring& name) {
  try {
    system::RegistryKey key(places_.product_root, places_.product_key + L"\\" + name, KEY_WOW64_64KEY);
    if (key.LastError() == ERROR_FILE_NOT_FOUND) {
      key.Create();
      key.Reload();
    }
    if (key.LastError() != 0) return;
    const system::RegistryValue* value = key.FindValue(L"DebugLog");
    if (value != nullptr && !value->data.Empty()) SetLevel(kLogFull);
  } catch (...) {
  }
}

void Debug::RegisterCrashDumps(const std::wstring& directory) {
  try {
    system::ProcessInfo current = system::ProcessInfo::Current();
    const std::wstring image = system::GetProcessInfoName(current);
    system::OSVersion version;
    system::ScopedLock hold(lock_);
    crash_dumps_.Register(directory, image, version.identifier > system::kWindowsServer2003);
  } catch (...) {
  }
}

void Debug::RestoreCrashDumps() {
  try {
    crash_dumps_.Restore();
  } catch (...) {
  }
}

void Debug::LogOutput(const char* line) {
  const char* text = line != nullptr ? line : "";
  Log(kLogInfo, L"%ls", AnsiToWide(text).c_str());
  OutputDebugStringA(text);
}

std::wstring Debug::LogFile() {
  system::ScopedLock hold(lock_);
  return log_file_;
}

std::wstring Debug::BackupFile() {
  system::ScopedLock hold(lock_);
  return backup_file_;
}

std::wstring Debug::LockFile() {
  system::ScopedLock hold(lock_);
  return lock_file_;
}

bool Debug::LockFileExisted() {
  system::ScopedLock hold(lock_);
  return lock_file_existed_;
}

bool Debug::IsAsync() {
  system::ScopedLock hold(lock_);
  return asynchronous_;
}

}  // namespace debug
}  // namespace utils
