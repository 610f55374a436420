// The in-memory file system serving a scrambled image against SQLite's own in-memory database
// (sqlite3_deserialize) on the same image unscrambled.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "foundation/encoding/xor_buffer.h"
#include "tables/vfs/mem_vfs.h"
#include "tests/support/mem_vfs_access.h"

namespace {

constexpr int kRows = 200000;
constexpr int kLookups = 100000;

// About 100 bytes a row, so 200 000 rows make an image of about 20 MB.
std::vector<uint8_t> BuildImage() {
  std::vector<uint8_t> image;
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) return image;
  sqlite3_exec(db,
               "CREATE TABLE items(id INTEGER PRIMARY KEY, name TEXT NOT NULL, size INTEGER, flags INTEGER);"
               "BEGIN;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO items VALUES(?1, ?2, ?3, ?4)", -1, &insert, nullptr);
  std::mt19937 engine(42);
  char name[96];
  for (int id = 1; id <= kRows; ++id) {
    const int length = std::snprintf(name, sizeof(name), "C:\\Program Files\\Vendor%04u\\Shared Components\\component-%08x-%08x.dll",
                                     engine() % 10000, engine(), engine());
    sqlite3_bind_int(insert, 1, id);
    sqlite3_bind_text(insert, 2, name, length, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 3, engine());
    sqlite3_bind_int(insert, 4, static_cast<int>(engine() & 0xFFFF));
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_int64 size = 0;
  unsigned char* bytes = sqlite3_serialize(db, "main", &size, 0);
  if (bytes != nullptr) image.assign(bytes, bytes + size);
  sqlite3_free(bytes);
  sqlite3_close(db);
  return image;
}

sqlite3* OpenMemdb(std::vector<uint8_t>& image) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_deserialize(db, "main", image.data(), static_cast<sqlite3_int64>(image.size()),
                      static_cast<sqlite3_int64>(image.size()), SQLITE_DESERIALIZE_READONLY);
  return db;
}

sqlite3* OpenOnFileSystem() {
  sqlite3* db = nullptr;
  if (txtest::OpenMemVfsDatabase("bench-image.db", &db) != SQLITE_OK) return nullptr;
  return db;
}

int64_t CountRows(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM items", -1, &statement, nullptr);
  int64_t count = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
  sqlite3_finalize(statement);
  return count;
}

// Looks up the ids in order; the sum of their sizes keeps the work from being dropped.
int64_t LookUp(sqlite3_stmt* statement, const std::vector<int>& ids) {
  int64_t sum = 0;
  for (int id : ids) {
    sqlite3_bind_int(statement, 1, id);
    if (sqlite3_step(statement) == SQLITE_ROW) sum += sqlite3_column_int64(statement, 0);
    sqlite3_reset(statement);
  }
  return sum;
}

}  // namespace

TX_BENCH_GROUP(vfs) {
  std::vector<uint8_t> plain = BuildImage();
  if (plain.empty()) {
    std::printf("vfs: could not build the image\n");
    return;
  }
  std::vector<uint8_t> key(20);
  std::mt19937 engine(7);
  for (uint8_t& b : key) b = static_cast<uint8_t>(engine());
  std::vector<uint8_t> scrambled(plain.size());
  uint32_t index = 0;
  utils::XorBuffer(plain.data(), scrambled.data(), plain.size(), key.data(), 20, &index);
  std::printf("vfs: image of %u bytes, %d rows\n\n", static_cast<unsigned>(plain.size()), kRows);

  std::vector<int> ids(kLookups);
  for (int& id : ids) id = 1 + static_cast<int>(engine() % kRows);

  sqlite3* memdb = OpenMemdb(plain);
  sqlite3_stmt* memdb_lookup = nullptr;
  sqlite3_prepare_v2(memdb, "SELECT size FROM items WHERE id = ?1", -1, &memdb_lookup, nullptr);

  for (bool scramble : {true, false}) {
    const std::vector<uint8_t>& image = scramble ? scrambled : plain;
    txtest::SetMemVfsImage(image.data(), static_cast<uint32_t>(image.size()), scramble, key.data(), 20);
    sqlite3* db = OpenOnFileSystem();
    if (db == nullptr) {
      std::printf("vfs: could not open the image through the file system\n");
      break;
    }
    sqlite3_stmt* lookup = nullptr;
    sqlite3_prepare_v2(db, "SELECT size FROM items WHERE id = ?1", -1, &lookup, nullptr);
    if (CountRows(db) != kRows || LookUp(lookup, ids) != LookUp(memdb_lookup, ids)) {
      std::printf("    (the file system and the in-memory database disagree)\n");
    }
    const std::string what = scramble ? "scrambled" : "plain";
    bench::Compare("in-memory file system, " + what + " 20 MB image: SELECT count(*)",
                   {"readonly-mem-vfs", [&] { CountRows(db); }}, {"memdb", [&] { CountRows(memdb); }}, 1,
                   "queries");
    bench::Compare("in-memory file system, " + what + " 20 MB image: 100 000 primary-key lookups",
                   {"readonly-mem-vfs", [&] { LookUp(lookup, ids); }},
                   {"memdb", [&] { LookUp(memdb_lookup, ids); }}, kLookups, "lookups");
    sqlite3_finalize(lookup);
    sqlite3_close(db);
  }
  txtest::SetMemVfsImage(nullptr, 0, false, nullptr, 0);
  sqlite3_finalize(memdb_lookup);
  sqlite3_close(memdb);
}
