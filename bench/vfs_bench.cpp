// The in-memory file system serving an image against SQLite's own in-memory database
// (sqlite3_deserialize) on the same image unscrambled. Serving the scrambled image, the file
// system unscrambles every page SQLite reads, straight from the image into SQLite's buffer; the
// in-memory database copies every page it reads, and beside it the anchor then unscrambles as
// many pages in a buffer the cache holds: the same bytes read from the image, the same XOR
// work. Both use XorBuffer (the encoding group measures it), so that the ratio is the file
// system's own cost.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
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

// Pages the connection read from its file since the last call (its page cache misses).
int64_t TakePagesRead(sqlite3* db) {
  int current = 0, highest = 0;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &current, &highest, 1);
  return current;
}

int64_t PageSize(sqlite3* db) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &statement, nullptr);
  const int64_t size = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
  sqlite3_finalize(statement);
  return size;
}

// The XOR work of unscrambling `pages` pages, each from its own key position, done over one
// page buffer that stays in the cache (the page's bytes were already read by the copy).
uint32_t UnscramblePages(int64_t pages, int64_t page_size, const std::vector<uint8_t>& key,
                         std::vector<uint8_t>* page) {
  uint32_t sum = 0;
  if (page_size <= 0) return sum;
  page->resize(static_cast<size_t>(page_size));
  const uint32_t key_length = static_cast<uint32_t>(key.size());
  for (int64_t p = 0; p < pages; ++p) {
    uint32_t index = static_cast<uint32_t>(static_cast<uint64_t>(p * page_size) % key_length);
    utils::XorBuffer(page->data(), page->data(), page->size(), key.data(), key_length, &index);
    sum += (*page)[0];
  }
  return sum;
}

volatile uint32_t g_sink = 0;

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
    const int64_t page_size = PageSize(db);
    // The pages one run reads once the cache is as the timed runs find it: the anchor
    // unscrambles as many.
    auto pages_read = [&](sqlite3* connection, const std::function<void()>& run) {
      run();
      TakePagesRead(connection);
      run();
      return TakePagesRead(connection);
    };
    std::vector<uint8_t> page;
    const int64_t count_pages = scramble ? pages_read(db, [&] { CountRows(db); }) : 0;
    const int64_t lookup_pages = scramble ? pages_read(db, [&] { LookUp(lookup, ids); }) : 0;
    if (scramble) {
      std::printf("vfs: a run reads %lld pages (count) and %lld pages (lookups) of %lld bytes; the in-memory "
                  "database %lld and %lld\n\n",
                  static_cast<long long>(count_pages), static_cast<long long>(lookup_pages),
                  static_cast<long long>(page_size),
                  static_cast<long long>(pages_read(memdb, [&] { CountRows(memdb); })),
                  static_cast<long long>(pages_read(memdb, [&] { LookUp(memdb_lookup, ids); })));
    }
    const std::string anchor = scramble ? "memdb + unscramble as many pages" : "memdb";
    bench::Compare("in-memory file system, " + what + " 20 MB image: SELECT count(*)",
                   {"readonly-mem-vfs", [&] { CountRows(db); }},
                   {anchor, [&] {
                      CountRows(memdb);
                      g_sink = g_sink + UnscramblePages(count_pages, page_size, key, &page);
                    }},
                   1, "queries");
    bench::Compare("in-memory file system, " + what + " 20 MB image: 100 000 primary-key lookups",
                   {"readonly-mem-vfs", [&] { LookUp(lookup, ids); }},
                   {anchor, [&] {
                      LookUp(memdb_lookup, ids);
                      g_sink = g_sink + UnscramblePages(lookup_pages, page_size, key, &page);
                    }},
                   kLookups, "lookups");
    sqlite3_finalize(lookup);
    sqlite3_close(db);
  }
  txtest::SetMemVfsImage(nullptr, 0, false, nullptr, 0);
  sqlite3_finalize(memdb_lookup);
  sqlite3_close(memdb);
}
