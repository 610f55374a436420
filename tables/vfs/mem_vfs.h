#pragma once
// "readonly-mem-vfs": an SQLite file system that serves one database image held in memory,
// descrambled on read (repeating-key XOR), never writing anything. Interface version 1: no
// shared memory, write-ahead log or memory mapping. The library never registers it: whoever uses
// it registers it (never as the default, or every other database of the process would read the
// image) and opens connections read-only by name.

#include <sqlite3.h>

#include <cstdint>

namespace utils {
namespace tables {

constexpr char kMemVfsName[] = "readonly-mem-vfs";

// The image the file system serves. Process-wide, zero at load; the file operations read the
// current values at every call and never write them. Change them only while no connection
// reads, and keep the image valid and unchanged while any connection is open on it.
struct MemVfsImageSettings {
  const uint8_t* image;   // first byte of the image; null while none is provided
  uint32_t image_size;    // 0 whenever image is null
  uint8_t scrambled;      // non-zero: stored byte at o = plain byte XOR key[o % key_length]
  const uint8_t* key;
  uint32_t key_length;    // at least 1 whenever scrambled is set
};
extern MemVfsImageSettings MemVfsImage;

// Per-file record; SQLite allocates szOsFile bytes and MemVfsOpen fills them.
struct MemVfsFile {
  sqlite3_file base;      // methods: MemVfsIoMethods
  int flags;              // the open flags
  uint32_t image_size;    // image size at open for the main database, else 0
  const uint8_t* image;   // image at open for the main database, else null
};

extern sqlite3_vfs MemVfs;
extern const sqlite3_io_methods MemVfsIoMethods;

int MemVfsOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* out_flags);
int MemVfsAccess(sqlite3_vfs* vfs, const char* name, int kind, int* result);
int MemVfsFullPathname(sqlite3_vfs* vfs, const char* name, int out_size, char* out);
int MemVfsRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset);
int MemVfsFileSize(sqlite3_file* file, sqlite3_int64* size);
int MemVfsCheckReservedLock(sqlite3_file* file, int* result);
int MemVfsFileControl(sqlite3_file* file, int op, void* arg);
int MemVfsCurrentTime(sqlite3_vfs* vfs, double* julian_day);

}  // namespace tables
}  // namespace utils
