#include "tables/vfs/mem_vfs.h"

#include <windows.h>

#include <cstring>

#include "foundation/encoding/xor_buffer.h"

namespace utils {
namespace tables {

MemVfsImageSettings MemVfsImage = {};

namespace {

MemVfsFile* AsMemFile(sqlite3_file* file) { return reinterpret_cast<MemVfsFile*>(file); }

int MemVfsClose(sqlite3_file*) { return SQLITE_OK; }
int MemVfsWrite(sqlite3_file*, const void*, int, sqlite3_int64) { return SQLITE_READONLY; }
int MemVfsTruncate(sqlite3_file*, sqlite3_int64) { return SQLITE_READONLY; }
int MemVfsSync(sqlite3_file*, int) { return SQLITE_OK; }
int MemVfsLock(sqlite3_file*, int) { return SQLITE_OK; }
int MemVfsUnlock(sqlite3_file*, int) { return SQLITE_OK; }
int MemVfsSectorSize(sqlite3_file*) { return 0; }
int MemVfsDeviceCharacteristics(sqlite3_file*) { return 0; }

int MemVfsDelete(sqlite3_vfs*, const char*, int) { return SQLITE_OK; }
void* MemVfsDlOpen(sqlite3_vfs*, const char*) { return nullptr; }
void MemVfsDlError(sqlite3_vfs*, int, char*) {}
void (*MemVfsDlSym(sqlite3_vfs*, void*, const char*))(void) { return nullptr; }
void MemVfsDlClose(sqlite3_vfs*, void*) {}
int MemVfsRandomness(sqlite3_vfs*, int, char*) { return 0; }
int MemVfsSleep(sqlite3_vfs*, int) { return 0; }

// Julian day number of 1601-01-01 00:00 UTC, the start of the system's file time.
constexpr double kFileTimeEpochJulianDay = 2305813.5;
constexpr double kFileTimeUnitsPerDay = 864000000000.0;  // 100-ns units

}  // namespace

const sqlite3_io_methods MemVfsIoMethods = {
    1,                            // iVersion
    MemVfsClose,                  // xClose
    MemVfsRead,                   // xRead
    MemVfsWrite,                  // xWrite
    MemVfsTruncate,               // xTruncate
    MemVfsSync,                   // xSync
    MemVfsFileSize,               // xFileSize
    MemVfsLock,                   // xLock
    MemVfsUnlock,                 // xUnlock
    MemVfsCheckReservedLock,      // xCheckReservedLock
    MemVfsFileControl,            // xFileControl
    MemVfsSectorSize,             // xSectorSize
    MemVfsDeviceCharacteristics,  // xDeviceCharacteristics
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

sqlite3_vfs MemVfs = {
    1,                              // iVersion
    static_cast<int>(sizeof(MemVfsFile)),  // szOsFile
    // SQLite refuses a database whose full name plus 8 bytes exceeds this; 0 would refuse all.
    512,                            // mxPathname
    nullptr,                        // pNext
    kMemVfsName,                    // zName
    nullptr,                        // pAppData
    MemVfsOpen,                     // xOpen
    MemVfsDelete,                   // xDelete
    MemVfsAccess,                   // xAccess
    MemVfsFullPathname,             // xFullPathname
    MemVfsDlOpen,                   // xDlOpen
    MemVfsDlError,                  // xDlError
    MemVfsDlSym,                    // xDlSym
    MemVfsDlClose,                  // xDlClose
    MemVfsRandomness,               // xRandomness
    MemVfsSleep,                    // xSleep
    MemVfsCurrentTime,              // xCurrentTime
    nullptr,                        // xGetLastError
    nullptr, nullptr, nullptr, nullptr,
};

int MemVfsOpen(sqlite3_vfs*, const char*, sqlite3_file* file, int flags, int* out_flags) {
  MemVfsFile* f = AsMemFile(file);
  std::memset(f, 0, sizeof(*f));
  f->base.pMethods = &MemVfsIoMethods;
  f->flags = flags;
  if ((flags & SQLITE_OPEN_MAIN_DB) != 0) {
    f->image = MemVfsImage.image;
    f->image_size = MemVfsImage.image_size;
  }
  // Reporting the file as read-only makes SQLite answer a write with SQLITE_READONLY instead of
  // trying to open a journal.
  if (out_flags != nullptr) *out_flags = SQLITE_OPEN_READONLY;
  return (flags & SQLITE_OPEN_READONLY) != 0 ? SQLITE_OK : SQLITE_ERROR;
}

int MemVfsAccess(sqlite3_vfs*, const char*, int, int* result) {
  // No journal or write-ahead log ever exists beside the image.
  if (result != nullptr) *result = 0;
  return SQLITE_OK;
}

int MemVfsFullPathname(sqlite3_vfs*, const char* name, int out_size, char* out) {
  if (out == nullptr || out_size <= 0) return SQLITE_OK;
  size_t length = name != nullptr ? std::strlen(name) : 0;
  if (length > static_cast<size_t>(out_size) - 1) length = static_cast<size_t>(out_size) - 1;
  if (length != 0) std::memcpy(out, name, length);
  out[length] = '\0';
  return SQLITE_OK;
}

int MemVfsRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  const MemVfsFile* f = AsMemFile(file);
  const MemVfsImageSettings settings = MemVfsImage;
  bool served = f->image == settings.image && amount >= 0 && offset >= 0;
  if (served) {
    // Both terms are non-negative and below 2^63, so the unsigned sum cannot wrap.
    const uint64_t end = static_cast<uint64_t>(offset) + static_cast<uint64_t>(amount);
    served = end <= settings.image_size;
  }
  if (served && amount > 0) {
    served = settings.image != nullptr &&
             (settings.scrambled == 0 || (settings.key != nullptr && settings.key_length != 0));
  }
  if (!served) {
    // Nothing of the range is served, even where it lies partly inside the image.
    if (amount > 0 && buffer != nullptr) std::memset(buffer, 0, static_cast<size_t>(amount));
    return SQLITE_IOERR_SHORT_READ;
  }
  if (amount == 0) return SQLITE_OK;
  if (settings.scrambled == 0) {
    std::memcpy(buffer, settings.image + offset, static_cast<size_t>(amount));
    return SQLITE_OK;
  }
  // Descrambled straight from the image into SQLite's buffer: one pass, and the image is only read.
  uint32_t key_index = static_cast<uint32_t>(static_cast<uint64_t>(offset) % settings.key_length);
  XorBuffer(settings.image + offset, buffer, static_cast<uint64_t>(amount), settings.key, settings.key_length,
            &key_index);
  return SQLITE_OK;
}

int MemVfsFileSize(sqlite3_file* file, sqlite3_int64* size) {
  const MemVfsFile* f = AsMemFile(file);
  if (size != nullptr) {
    *size = f->image == MemVfsImage.image ? static_cast<sqlite3_int64>(MemVfsImage.image_size) : 0;
  }
  return SQLITE_OK;
}

int MemVfsCheckReservedLock(sqlite3_file*, int* result) {
  if (result != nullptr) *result = 0;
  return SQLITE_OK;
}

int MemVfsFileControl(sqlite3_file*, int, void*) {
  // No control is handled here; SQLITE_NOTFOUND lets SQLite apply its own defaults (an OK answer
  // would make every PRAGMA return nothing).
  return SQLITE_NOTFOUND;
}

int MemVfsCurrentTime(sqlite3_vfs*, double* julian_day) {
  if (julian_day == nullptr) return SQLITE_ERROR;
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  const uint64_t units = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  *julian_day = kFileTimeEpochJulianDay + static_cast<double>(units) / kFileTimeUnitsPerDay;
  return SQLITE_OK;
}

}  // namespace tables
}  // namespace utils
