#include "foundation/logging/debug.h"

#include <cerrno>
#include <cstdlib>

#include "foundation/files/file_functions.h"
#include "foundation/files/file_item.h"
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

std::wstring FormatMessageText(const wchar_t* format, va_list args) {
  if (format == nullptr) return std::wstring();
  va_list copy;
  va_copy(copy, args);
  const int length = _vscwprintf(format, copy);
  va_end(copy);
  if (length <= 0) return std::wstring();
  try {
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

Debug& Debug::Instance() {
  static Debug instance;
  return instance;
}

namespace {
// Built when the library is loaded, before any exported function runs.
[[maybe_unused]] Debug& g_load_time_logger = Debug::Instance();
}  // namespace

Debug::Debug() : Debug(LoggerPlaces()) {}

Debug::Debug(const LoggerPlaces& places)
    : StackWalker(GetCurrentProcessId(), GetCurrentProcess()),
      worker_(this),
      places_(places),
      crash_dumps_(places.crash_dumps) {}

Debug::~Debug() {
  const bool writer_gone = StopWriterForDestruction();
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

std::wstring Debug::LevelName(int32_t level) {
  switch (level) {
    case kLogCritical:
      return L"CRITICAL";
    case kLogWarning:
      return L"WARNING";
    case kLogInfo:
      return L"INFO";
    case kLogDebug:
      return L"DEBUG";
    default:
      return std::wstring();
  }
}

bool Debug::Log(int32_t level, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(level, format, args);
  va_end(args);
  return true;
}

bool Debug::LogV(int32_t level, const wchar_t* format, va_list args) {
  try {
    Write(level, FormatMessageText(format, args));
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
  StopWriter();
  system::ScopedLock hold(lock_);
  if (queue_.Count() != 0) FlushQueue();
  asynchronous_ = false;
}

void Debug::Shutdown() {
  bool active = worker_.Handle() != nullptr;
  {
    system::ScopedLock hold(lock_);
    active = active || asynchronous_ || queue_.Count() != 0;
  }
  if (active) SetAsync(false);
}

void Debug::StartWriter() {
  if (worker_.IsRunning()) return;
  // A thread that has ended still holds its handle; Terminate returns the object to idle.
  if (worker_.Handle() != nullptr) worker_.Terminate();
  InterlockedExchange(&writer_active_, 1);
  if (worker_.Start(L"AsyncLogging", false) == 0) InterlockedExchange(&writer_active_, 0);
}

void Debug::StopWriter() {
  if (worker_.Handle() == nullptr) return;
  worker_.Stop(INFINITE);
  worker_.Terminate();
}

bool Debug::StopWriterForDestruction() {
  if (worker_.Handle() == nullptr) return true;
  if (worker_.IsRunning()) {
    if (worker_.StopEvent()) worker_.StopEvent()->Set();
    // Under the loader lock a thread cannot end, so its end is never awaited: only the loop's
    // return, for a short while.
    for (DWORD waited = 0; waited < kDestructorWriterWaitMs; waited += 10) {
      if (InterlockedCompareExchange(&writer_active_, 0, 0) == 0 || !worker_.IsRunning()) break;
      Sleep(10);
    }
  }
  const bool left = InterlockedCompareExchange(&writer_active_, 0, 0) == 0 || !worker_.IsRunning();
  // Past its loop the thread runs no more of this library's code; killing it frees the object.
  worker_.Terminate();
  return left;
}

bool Debug::Write(int32_t level, const std::wstring& text) {
  {
    system::ScopedLock hold(lock_);
    if (asynchronous_) {
      // Records are filtered by level when they are written.
      LogRecord record;
      try {
        record.text = text;
      } catch (...) {
        return true;
      }
      record.level = level;
      queue_.Push(record);
      if (queue_.Count() < kQueueFlushCount) return true;
      return FlushQueue();
    }
  }
  RotateIfNeeded();
  WriteLine(level, text, nullptr);
  return true;
}

bool Debug::WriteLine(int32_t level, const std::wstring& text, FILE** stream) {
  system::ScopedLock hold(lock_);
  if (level > level_) return true;
  try {
    const std::wstring stamp = DateTime::Now().ToString(false);
    const std::wstring level_name = LevelName(level);
    if (log_file_ == kStdout) {
      fwprintf(stdout, L"%ls:", stamp.c_str());
      fwprintf(stdout, L"%ls\t", level_name.c_str());
      fwprintf(stdout, L"%ls", text.c_str());
      fwprintf(stdout, L"\n");
      fflush(stdout);
      return true;
    }
    if (log_file_.empty()) return true;
    FILE* local = nullptr;
    FILE** slot = stream != nullptr ? stream : &local;
    if (*slot == nullptr) {
      int result = filesystem::OpenFileStream(log_file_, slot, kLogStreamFlags);
      if (result == EACCES) {
        filesystem::ResetFileDacl(log_file_);
        result = filesystem::OpenFileStream(log_file_, slot, kLogStreamFlags);
      }
      if (result != 0 || *slot == nullptr) return true;
    }
    fwprintf(*slot, L"%ls:", stamp.c_str());
    fwprintf(*slot, L"%ls\t", level_name.c_str());
    fwprintf(*slot, L"%ls", text.c_str());
    fwprintf(*slot, L"\n");
    if (stream != nullptr) {
      // A batch keeps its stream open; the line still reaches the file before the lock is let go,
      // so lines of other writers never land inside it.
      fflush(*slot);
    } else {
      filesystem::CloseFileStream(&local);
    }
  } catch (...) {
  }
  return true;
}

bool Debug::FlushQueue() {
  RotateIfNeeded();
  FILE* stream = nullptr;
  LogRecord record;
  for (;;) {
    // Taken and written under one holding, so records reach the file in arrival order even when
    // the writer and a caller flush at the same time.
    system::ScopedLock hold(lock_);
    if (!queue_.TakeFront(&record)) break;
    WriteLine(record.level, record.text, &stream);
  }
  system::ScopedLock hold(lock_);
  filesystem::CloseFileStream(&stream);
  return true;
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
  while (!thread.IsStopRequested()) {
    size_t count = 0;
    {
      system::ScopedLock hold(lock_);
      count = queue_.Count();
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
