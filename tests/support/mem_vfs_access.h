#pragma once
// Using the in-memory file system from outside the library: providing its image, registering it
// with SQLite and opening a connection through it.

#include <sqlite3.h>

#include <cstdint>

#include "tables/vfs/mem_vfs.h"

namespace txtest {

// The caller keeps image and key alive and unchanged while connections read.
inline void SetMemVfsImage(const void* image, uint32_t image_size, bool scrambled, const void* key,
                           uint32_t key_length) {
  utils::tables::MemVfsImageSettings settings = {};
  settings.image = static_cast<const uint8_t*>(image);
  settings.image_size = image != nullptr ? image_size : 0;
  settings.scrambled = scrambled ? 1 : 0;
  settings.key = static_cast<const uint8_t*>(key);
  settings.key_length = key != nullptr ? key_length : 0;
  utils::tables::MemVfsImage = settings;
}

// Never the default: as default every other database of the process would read the image.
inline int RegisterMemVfs() { return sqlite3_vfs_register(&utils::tables::MemVfs, 0); }

// Registers the file system and opens `name` through it read-only, with temporary storage in
// memory (the file system cannot hold temporary files). On failure *db is closed and null.
inline int OpenMemVfsDatabase(const char* name, sqlite3** db) {
  if (db == nullptr) return SQLITE_MISUSE;
  *db = nullptr;
  int rc = RegisterMemVfs();
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_open_v2(name, db, SQLITE_OPEN_READONLY, utils::tables::kMemVfsName);
  if (rc == SQLITE_OK) rc = sqlite3_exec(*db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(*db);
    *db = nullptr;
  }
  return rc;
}

}  // namespace txtest
