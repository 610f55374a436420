#include <gtest/gtest.h>

#include <windows.h>

#include <sqlite3.h>

#include <climits>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/encoding/xor_buffer.h"
#include "tables/vfs/mem_vfs.h"
#include "tests/support/mem_vfs_access.h"

using namespace utils::tables;
using txtest::OpenMemVfsDatabase;
using txtest::RegisterMemVfs;
using txtest::SetMemVfsImage;

namespace {

int64_t QueryInt(sqlite3* db, const char* sql, int* rc_out = nullptr) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  int64_t value = -1;
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      value = sqlite3_column_int64(stmt, 0);
      rc = SQLITE_OK;
    }
  }
  sqlite3_finalize(stmt);
  if (rc_out != nullptr) *rc_out = rc;
  return value;
}

std::string QueryText(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  std::string value = "<none>";
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(stmt, 0);
    value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
  }
  sqlite3_finalize(stmt);
  return value;
}

double QueryDouble(sqlite3* db, const char* sql) {
  sqlite3_stmt* stmt = nullptr;
  double value = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW) {
    value = sqlite3_column_double(stmt, 0);
  }
  sqlite3_finalize(stmt);
  return value;
}

// A database built in memory and serialised: 3000 rows over several pages, user_version 4242.
std::vector<uint8_t> MakeImage() {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  const char* sql =
      "CREATE TABLE t(id INTEGER PRIMARY KEY, v INTEGER, txt TEXT);"
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000)"
      "  INSERT INTO t(v, txt) SELECT x * 3, printf('row-%05d', x % 500) FROM c;"
      "PRAGMA user_version = 4242;";
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_int64 size = 0;
  unsigned char* bytes = sqlite3_serialize(db, "main", &size, 0);
  std::vector<uint8_t> image;
  if (bytes != nullptr) image.assign(bytes, bytes + size);
  sqlite3_free(bytes);
  sqlite3_close(db);
  return image;
}

std::vector<uint8_t> MakeKey(size_t length, uint32_t seed) {
  std::mt19937 engine(seed);
  std::vector<uint8_t> key(length);
  for (uint8_t& b : key) b = static_cast<uint8_t>(engine());
  return key;
}

void Scramble(std::vector<uint8_t>& bytes, const std::vector<uint8_t>& key) {
  uint32_t index = 0;
  utils::XorBuffer(bytes.data(), bytes.data(), bytes.size(), key.data(), static_cast<uint32_t>(key.size()), &index);
}

double JulianDayNow() {
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  const uint64_t units = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  return 2305813.5 + static_cast<double>(units) / 864000000000.0;
}

class MemVfsTest : public ::testing::Test {
 protected:
  void TearDown() override { SetMemVfsImage(nullptr, 0, false, nullptr, 0); }
};

}  // namespace

TEST_F(MemVfsTest, ServesScrambledImageEndToEnd) {
  const std::vector<uint8_t> plain = MakeImage();
  ASSERT_GT(plain.size(), 8192u);
  std::vector<uint8_t> stored = plain;
  const std::vector<uint8_t> key = MakeKey(16, 99);
  Scramble(stored, key);
  ASSERT_NE(stored, plain);
  SetMemVfsImage(stored.data(), static_cast<uint32_t>(stored.size()), true, key.data(),
                 static_cast<uint32_t>(key.size()));

  sqlite3* db = nullptr;
  ASSERT_EQ(OpenMemVfsDatabase("tarvex-image.db", &db), SQLITE_OK);
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM t"), 3000);
  EXPECT_EQ(QueryInt(db, "SELECT max(v) FROM t"), 9000);
  // Pragmas reach SQLite's own handling (the file control does not swallow them).
  EXPECT_EQ(QueryInt(db, "PRAGMA user_version"), 4242);
  EXPECT_EQ(QueryInt(db, "PRAGMA page_count") * QueryInt(db, "PRAGMA page_size"),
            static_cast<int64_t>(plain.size()));
  // Sorting and grouping on an unindexed column need temporary storage.
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM (SELECT txt, count(*) FROM t GROUP BY txt ORDER BY 2 DESC, 1)"), 500);
  EXPECT_EQ(QueryInt(db, "SELECT count(DISTINCT txt) FROM t"), 500);
  EXPECT_EQ(sqlite3_exec(db, "CREATE TEMP TABLE copy AS SELECT * FROM t WHERE v % 2 = 0", nullptr, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM copy"), 1500);
  // The connection sees the current time.
  EXPECT_NEAR(QueryDouble(db, "SELECT julianday('now')"), JulianDayNow(), 0.01);
  EXPECT_EQ(QueryText(db, "PRAGMA integrity_check"), "ok");

  // Writes are refused as read-only, and the image is untouched.
  EXPECT_EQ(sqlite3_exec(db, "INSERT INTO t(v) VALUES (1)", nullptr, nullptr, nullptr), SQLITE_READONLY);
  EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE u(x)", nullptr, nullptr, nullptr), SQLITE_READONLY);
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM t"), 3000);
  EXPECT_EQ(sqlite3_db_readonly(db, "main"), 1);
  sqlite3_close(db);
  std::vector<uint8_t> again = plain;
  Scramble(again, key);
  EXPECT_EQ(again, stored);

  // A read-write open through the file system fails.
  sqlite3* rw = nullptr;
  EXPECT_NE(sqlite3_open_v2("tarvex-image.db", &rw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, kMemVfsName),
            SQLITE_OK);
  sqlite3_close(rw);
}

TEST_F(MemVfsTest, PlainImageAndParallelReaders) {
  std::vector<uint8_t> plain = MakeImage();
  SetMemVfsImage(plain.data(), static_cast<uint32_t>(plain.size()), false, nullptr, 0);
  std::vector<std::thread> readers;
  std::vector<int64_t> sums(4, -1);
  for (size_t r = 0; r < sums.size(); ++r) {
    readers.emplace_back([&sums, r] {
      sqlite3* db = nullptr;
      if (OpenMemVfsDatabase("plain.db", &db) != SQLITE_OK) return;
      int64_t total = 0;
      for (int i = 0; i < 20; ++i) total += QueryInt(db, "SELECT sum(v) FROM t");
      sums[r] = total;
      sqlite3_close(db);
    });
  }
  for (std::thread& t : readers) t.join();
  for (int64_t sum : sums) EXPECT_EQ(sum, 20 * int64_t{3} * 3000 * 3001 / 2);
}

TEST_F(MemVfsTest, OtherDatabasesKeepTheDefaultFileSystem) {
  ASSERT_EQ(RegisterMemVfs(), SQLITE_OK);
  ASSERT_EQ(RegisterMemVfs(), SQLITE_OK);  // again: still not the default
  EXPECT_EQ(sqlite3_vfs_find(kMemVfsName), &MemVfs);
  ASSERT_NE(sqlite3_vfs_find(nullptr), nullptr);
  EXPECT_NE(sqlite3_vfs_find(nullptr), &MemVfs);

  std::vector<uint8_t> plain = MakeImage();
  SetMemVfsImage(plain.data(), static_cast<uint32_t>(plain.size()), false, nullptr, 0);

  wchar_t temp[MAX_PATH] = {};
  ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring path = std::wstring(temp) + L"tx-memvfs-" + std::to_wstring(GetCurrentProcessId()) + L".db";
  DeleteFileW(path.c_str());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open16(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE own(x); INSERT INTO own VALUES (5);", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(QueryInt(db, "SELECT x FROM own"), 5);
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM sqlite_master WHERE name = 't'"), 0);
  sqlite3_close(db);
  EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(DeleteFileW(path.c_str()));
}

TEST_F(MemVfsTest, DirectReads) {
  // 8192 stored bytes scrambled with a 16-byte key.
  std::vector<uint8_t> plain(8192);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  const std::vector<uint8_t> key = MakeKey(16, 5);
  std::vector<uint8_t> stored = plain;
  Scramble(stored, key);
  SetMemVfsImage(stored.data(), 8192, true, key.data(), 16);

  MemVfsFile file;
  int out_flags = 0;
  ASSERT_EQ(MemVfsOpen(&MemVfs, "direct.db", &file.base, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &out_flags),
            SQLITE_OK);
  EXPECT_EQ(out_flags, SQLITE_OPEN_READONLY);
  sqlite3_int64 size = -1;
  ASSERT_EQ(file.base.pMethods->xFileSize(&file.base, &size), SQLITE_OK);
  EXPECT_EQ(size, 8192);

  struct Case {
    int amount;
    int64_t offset;
    bool served;
  } cases[] = {
      {4096, 4096, true},   {4096, 4097, false}, {0, 8192, true},      {1, 8192, false},
      {0, 0, true},         {1, 0, true},        {1, 8191, true},      {2, 8191, false},
      {8192, 0, true},      {8193, 0, false},    {10, 100, true},      {20, 10, true},
      {16, 4096, true},     {10, int64_t{1} << 32, false},             {10, (int64_t{1} << 32) + 100, false},
      {10, INT64_MAX, false}, {64, INT64_MAX - 10, false},            {10, -1, false},
      {10, INT64_MIN, false}, {-1, 0, false},    {0, 8193, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.amount << " bytes at " << c.offset);
    const size_t room = c.amount > 0 ? static_cast<size_t>(c.amount) : 16;
    std::vector<uint8_t> buffer(room, 0xCC);
    const int rc = MemVfsRead(&file.base, buffer.data(), c.amount, c.offset);
    if (c.served) {
      ASSERT_EQ(rc, SQLITE_OK);
      for (int i = 0; i < c.amount; ++i) ASSERT_EQ(buffer[i], plain[static_cast<size_t>(c.offset) + i]) << i;
    } else {
      ASSERT_EQ(rc, SQLITE_IOERR_SHORT_READ);
      const uint8_t fill = c.amount > 0 ? 0x00 : 0xCC;  // nothing is written for a non-positive amount
      for (size_t i = 0; i < room; ++i) ASSERT_EQ(buffer[i], fill);
    }
  }

  // Key positions: 10 bytes at 100 use key bytes 4..13; 20 bytes at 10 wrap after byte 15.
  std::vector<uint8_t> raw(20);
  SetMemVfsImage(stored.data(), 8192, false, key.data(), 16);
  ASSERT_EQ(MemVfsRead(&file.base, raw.data(), 20, 10), SQLITE_OK);
  EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.end()), std::vector<uint8_t>(stored.begin() + 10, stored.begin() + 30));
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(raw[i] ^ key[(10 + i) % 16], plain[10 + i]);

  // Reading the same range twice gives the same bytes.
  SetMemVfsImage(stored.data(), 8192, true, key.data(), 16);
  std::vector<uint8_t> once(300), twice(300);
  ASSERT_EQ(MemVfsRead(&file.base, once.data(), 300, 1234), SQLITE_OK);
  ASSERT_EQ(MemVfsRead(&file.base, twice.data(), 300, 1234), SQLITE_OK);
  EXPECT_EQ(once, twice);

  // A scrambled image without a key is refused rather than read past a null key.
  SetMemVfsImage(stored.data(), 8192, true, nullptr, 0);
  std::vector<uint8_t> none(8, 0xCC);
  EXPECT_EQ(MemVfsRead(&file.base, none.data(), 8, 0), SQLITE_IOERR_SHORT_READ);
  EXPECT_EQ(none, std::vector<uint8_t>(8, 0));
}

TEST_F(MemVfsTest, ReadsDescrambleTheCallersImageInPlace) {
  std::vector<uint8_t> plain(3 * 4096 + 77);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
  struct Read {
    int amount;
    int64_t offset;
  } reads[] = {{4096, 0}, {4096, 4096}, {4096, 8192}, {77, 12288}, {1, 12364}, {100, 3}, {4000, 5001},
               {63, 64}, {65, 4095}, {12365, 0}, {17, 12348}};
  for (uint32_t key_length : {1u, 3u, 16u, 20u, 257u}) {
    const std::vector<uint8_t> key = MakeKey(key_length, key_length);
    std::vector<uint8_t> stored = plain;
    Scramble(stored, key);
    const std::vector<uint8_t> untouched = stored;
    SetMemVfsImage(stored.data(), static_cast<uint32_t>(stored.size()), true, key.data(), key_length);
    MemVfsFile file;
    ASSERT_EQ(MemVfsOpen(&MemVfs, "inplace.db", &file.base, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, nullptr),
              SQLITE_OK);
    for (const Read& r : reads) {
      SCOPED_TRACE(testing::Message() << "key length " << key_length << ", " << r.amount << " bytes at " << r.offset);
      std::vector<uint8_t> buffer(static_cast<size_t>(r.amount), 0xCC);
      ASSERT_EQ(MemVfsRead(&file.base, buffer.data(), r.amount, r.offset), SQLITE_OK);
      ASSERT_TRUE(std::equal(buffer.begin(), buffer.end(), plain.begin() + r.offset));
    }
    EXPECT_EQ(stored, untouched);  // reads never change the image

    // What the caller changes in its image, and the size it gives, reach the next read.
    stored[5000] ^= 0x5A;
    uint8_t byte = 0;
    ASSERT_EQ(MemVfsRead(&file.base, &byte, 1, 5000), SQLITE_OK);
    EXPECT_EQ(byte, plain[5000] ^ 0x5A);
    MemVfsImage.image_size = 8192;
    std::vector<uint8_t> tail(4096, 0xCC);
    EXPECT_EQ(MemVfsRead(&file.base, tail.data(), 4096, 8192), SQLITE_IOERR_SHORT_READ);
    EXPECT_EQ(MemVfsRead(&file.base, tail.data(), 4096, 4096), SQLITE_OK);
    EXPECT_EQ(tail[904], plain[5000] ^ 0x5A);
  }
}

TEST_F(MemVfsTest, OpenBindsToTheImageOfItsMoment) {
  std::vector<uint8_t> first(4096, 1), second(12288, 2);
  SetMemVfsImage(first.data(), 4096, false, nullptr, 0);

  MemVfsFile main_db, journal, rw;
  EXPECT_EQ(MemVfsOpen(&MemVfs, "a.db", &rw.base, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MAIN_DB, nullptr), SQLITE_ERROR);
  EXPECT_EQ(rw.base.pMethods, &MemVfsIoMethods);  // filled anyway, so SQLite may close it
  ASSERT_EQ(MemVfsOpen(&MemVfs, "a.db", &main_db.base, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, nullptr), SQLITE_OK);
  ASSERT_EQ(MemVfsOpen(&MemVfs, "a.db-journal", &journal.base, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_JOURNAL,
                       nullptr),
            SQLITE_OK);
  sqlite3_int64 size = -1;
  MemVfsFileSize(&journal.base, &size);
  EXPECT_EQ(size, 0);
  uint8_t byte = 0xCC;
  EXPECT_EQ(MemVfsRead(&journal.base, &byte, 1, 0), SQLITE_IOERR_SHORT_READ);
  MemVfsFileSize(&main_db.base, &size);
  EXPECT_EQ(size, 4096);

  // A new image detaches files opened before it.
  SetMemVfsImage(second.data(), 12288, false, nullptr, 0);
  MemVfsFileSize(&main_db.base, &size);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(MemVfsRead(&main_db.base, &byte, 1, 0), SQLITE_IOERR_SHORT_READ);
  MemVfsFile later;
  ASSERT_EQ(MemVfsOpen(&MemVfs, "a.db", &later.base, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, nullptr), SQLITE_OK);
  MemVfsFileSize(&later.base, &size);
  EXPECT_EQ(size, 12288);
  ASSERT_EQ(MemVfsRead(&later.base, &byte, 1, 12287), SQLITE_OK);
  EXPECT_EQ(byte, 2);
}

TEST_F(MemVfsTest, FixedAnswers) {
  MemVfsFile file;
  ASSERT_EQ(MemVfsOpen(&MemVfs, nullptr, &file.base, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, nullptr), SQLITE_OK);
  const sqlite3_io_methods* io = file.base.pMethods;
  EXPECT_EQ(io->iVersion, 1);
  EXPECT_EQ(MemVfs.iVersion, 1);
  EXPECT_STREQ(MemVfs.zName, "readonly-mem-vfs");
  EXPECT_EQ(MemVfs.mxPathname, 512);
  EXPECT_EQ(MemVfs.szOsFile, static_cast<int>(sizeof(MemVfsFile)));

  uint8_t data[4] = {};
  EXPECT_EQ(io->xWrite(&file.base, data, 4, 0), SQLITE_READONLY);
  EXPECT_EQ(io->xTruncate(&file.base, 0), SQLITE_READONLY);
  EXPECT_EQ(io->xSync(&file.base, SQLITE_SYNC_NORMAL), SQLITE_OK);
  EXPECT_EQ(io->xLock(&file.base, SQLITE_LOCK_EXCLUSIVE), SQLITE_OK);
  EXPECT_EQ(io->xUnlock(&file.base, SQLITE_LOCK_NONE), SQLITE_OK);
  int reserved = -1;
  EXPECT_EQ(io->xCheckReservedLock(&file.base, &reserved), SQLITE_OK);
  EXPECT_EQ(reserved, 0);
  for (int op : {SQLITE_FCNTL_PRAGMA, SQLITE_FCNTL_SIZE_HINT, SQLITE_FCNTL_VFSNAME, 12345}) {
    EXPECT_EQ(io->xFileControl(&file.base, op, nullptr), SQLITE_NOTFOUND) << op;
  }
  EXPECT_EQ(io->xSectorSize(&file.base), 0);
  EXPECT_EQ(io->xDeviceCharacteristics(&file.base), 0);
  EXPECT_EQ(io->xClose(&file.base), SQLITE_OK);

  int found = -1;
  EXPECT_EQ(MemVfs.xAccess(&MemVfs, "anything-journal", SQLITE_ACCESS_EXISTS, &found), SQLITE_OK);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(MemVfs.xDelete(&MemVfs, "x", 0), SQLITE_OK);

  char out[8];
  std::memset(out, 'Z', sizeof(out));
  EXPECT_EQ(MemVfs.xFullPathname(&MemVfs, "abcdefghijklmnopqrst", 8, out), SQLITE_OK);
  EXPECT_EQ(std::string(out, 8), std::string("abcdefg\0", 8));
  char full[64];
  EXPECT_EQ(MemVfs.xFullPathname(&MemVfs, "image.db", sizeof(full), full), SQLITE_OK);
  EXPECT_STREQ(full, "image.db");

  double now = 0;
  EXPECT_EQ(MemVfs.xCurrentTime(&MemVfs, &now), SQLITE_OK);
  EXPECT_NEAR(now, JulianDayNow(), 0.01);
  EXPECT_EQ(MemVfs.xDlOpen(&MemVfs, "x"), nullptr);
  char random[4] = {1, 2, 3, 4};
  EXPECT_EQ(MemVfs.xRandomness(&MemVfs, 4, random), 0);
  EXPECT_EQ(random[0], 1);
}
