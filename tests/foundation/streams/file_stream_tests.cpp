#include "foundation/streams/file_stream.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_files.h"

using txtest::ReadBytes;
using txtest::RemoveTree;
using txtest::TempPath;
using utils::containers::ByteBuffer;
namespace fs = utils::filesystem;

namespace {

// A folder of the test's own under the temp folder, with a name outside Latin-1 (Cyrillic,
// CJK and a character beyond the BMP), removed with everything in it afterwards.
class FileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempPath(L"tx-streams", L"-\x0434\x0430\x043D\x043D\x044B\x0435-\x6570\x636E-\xD83D\xDE00");
    ASSERT_FALSE(dir_.empty());
    ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr)) << GetLastError();
  }

  void TearDown() override { RemoveTree(dir_); }

  std::wstring Path(const std::wstring& name) const { return dir_ + L"\\" + name; }

  static bool Put(const std::wstring& path, const std::string& bytes) {
    return fs::WriteFileBytes(path, bytes.data(), static_cast<int64_t>(bytes.size()), 0, fs::kStreamUntranslated);
  }

  static std::string Text(const ByteBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Size());
  }

  std::wstring dir_;
};

// Two pages: the first readable and writable, the second never accessible.
struct GuardPages {
  GuardPages() {
    base = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * 4096, MEM_RESERVE, PAGE_NOACCESS));
    VirtualAlloc(base, 4096, MEM_COMMIT, PAGE_READWRITE);
    memset(base, 'g', 4096);
  }
  ~GuardPages() { VirtualFree(base, 0, MEM_RELEASE); }
  uint8_t* readable() const { return base; }
  uint8_t* unreadable() const { return base + 4096; }
  uint8_t* base;
};

struct ThreadWork {
  std::function<void()> work;
};

DWORD WINAPI RunThreadWork(void* parameter) {
  static_cast<ThreadWork*>(parameter)->work();
  return 0;
}

// Runs work on a thread of its own and says whether it finished within a generous bound (a
// stream lock left held by a fault would make it hang).
bool FinishesOnAnotherThread(std::function<void()> work) {
  static ThreadWork box;  // outlives a thread that hangs
  box.work = std::move(work);
  HANDLE thread = CreateThread(nullptr, 0, RunThreadWork, &box, 0, nullptr);
  if (!thread) return false;
  bool finished = WaitForSingleObject(thread, 60000) == WAIT_OBJECT_0;
  CloseHandle(thread);
  return finished;
}

}  // namespace

TEST(FileStreamMode, FlagsGiveTheModeString) {
  struct Row {
    uint32_t flags;
    const wchar_t* mode;
  };
  const Row rows[] = {
      {0x3, L"rb"},        {0x5, L"wb"},         {0x58, L"at,ccs=UTF-8"},
      {0x6, L"w+"},        {0x106, L"r+"},       {0x107, L"r+b"},
      {0xC, L"a"},         {0xE, L"w+"},         {0xA, L"a+"},
      {0x2, L"r"},         {0x4, L"w"},          {0x104, L"w"},
      {0x11, L"b"},        {0x60, L",ccs=UNICODE"}, {0x0, L""},
      {0x92, L"rt,ccs=UTF-16LE"}, {0x65, L"wb,ccs=UNICODE"}, {0xC2, L"r,ccs=UTF-8"},
  };
  for (const Row& row : rows) EXPECT_EQ(fs::FileStreamMode(row.flags), row.mode) << std::hex << row.flags;
}

TEST_F(FileStreamTest, OpenReportsRuntimeErrors) {
  FILE* stream = reinterpret_cast<FILE*>(1);
  EXPECT_EQ(fs::OpenFileStream(Path(L"missing.bin"), &stream, 0x3), ENOENT);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(fs::OpenFileStream(Path(L"x.bin"), nullptr, 0x5), EINVAL);
  // No access named: the open fails and nothing is created.
  for (uint32_t flags : {0x0u, 0x11u, 0x60u}) {
    stream = reinterpret_cast<FILE*>(1);
    EXPECT_EQ(fs::OpenFileStream(Path(L"x.bin"), &stream, flags), EINVAL) << flags;
    EXPECT_EQ(stream, nullptr);
  }
  EXPECT_EQ(GetFileAttributesW(Path(L"x.bin").c_str()), INVALID_FILE_ATTRIBUTES);

  ASSERT_EQ(fs::OpenFileStream(Path(L"x.bin"), &stream, 0x5), 0);
  ASSERT_NE(stream, nullptr);
  fs::CloseFileStream(&stream);
  EXPECT_EQ(stream, nullptr);
  fs::CloseFileStream(&stream);  // an empty slot is left alone
  fs::CloseFileStream(nullptr);
}

TEST_F(FileStreamTest, OpenFlagsTruncateUpdateOrAppend) {
  const std::wstring file = Path(L"modes.bin");
  FILE* stream = nullptr;

  ASSERT_TRUE(Put(file, "0123456789"));
  ASSERT_EQ(fs::OpenFileStream(file, &stream, 0x106 | 0x1), 0);  // r+b: kept
  fs::CloseFileStream(&stream);
  EXPECT_EQ(ReadBytes(file), "0123456789");

  ASSERT_EQ(fs::OpenFileStream(file, &stream, 0x6 | 0x1), 0);  // w+b: truncated
  fs::CloseFileStream(&stream);
  EXPECT_EQ(ReadBytes(file), "");

  ASSERT_TRUE(Put(file, "abc"));
  ASSERT_EQ(fs::OpenFileStream(file, &stream, 0xC | 0x1), 0);  // ab: appended
  ASSERT_EQ(fs::GuardedWrite("de", 1, 2, stream), 2u);
  fs::CloseFileStream(&stream);
  EXPECT_EQ(ReadBytes(file), "abcde");
}

TEST_F(FileStreamTest, WholeFileRoundTripUnderANonLatinName) {
  const std::wstring name = L"\x0444\x0430\x0439\x043B-\x6587\x4EF6.bin";
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>((i * 7) & 0xFF));
  ASSERT_TRUE(Put(Path(name), bytes));

  // The name reached the file system as written, not as an ANSI approximation.
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(Path(L"*.bin").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::wstring(data.cFileName), name);
  FindClose(find);

  EXPECT_EQ(ReadBytes(Path(name)), bytes);
  ByteBuffer read = fs::ReadFileBytes(Path(name), 0, -1);
  EXPECT_EQ(read.Size(), bytes.size());
  EXPECT_EQ(Text(read), bytes);

  // Flags 0x1 replace the file.
  ASSERT_TRUE(Put(Path(name), "short"));
  EXPECT_EQ(Text(fs::ReadFileBytes(Path(name), 0, -1)), "short");
}

TEST_F(FileStreamTest, ReadRanges) {
  const std::wstring file = Path(L"twelve.bin");
  ASSERT_TRUE(Put(file, "0123456789AB"));
  struct Row {
    int64_t offset, length;
    const char* expected;
  };
  const Row rows[] = {
      {0, -1, "0123456789AB"}, {10, 5, "AB"}, {2, 3, "234"}, {11, -1, "B"}, {0, 12, "0123456789AB"},
      {12, -1, ""},            {13, 1, ""},   {-1, 2, ""},   {0, 0, ""},    {3, -2, ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(Text(fs::ReadFileBytes(file, row.offset, row.length)), row.expected)
        << row.offset << "," << row.length;
  }

  ASSERT_TRUE(Put(Path(L"empty.bin"), ""));
  EXPECT_TRUE(fs::ReadFileBytes(Path(L"empty.bin"), 0, -1).Empty());
  EXPECT_TRUE(fs::ReadFileBytes(Path(L"missing.bin"), 0, -1).Empty());
  EXPECT_TRUE(fs::ReadFileBytes(dir_, 0, -1).Empty());
}

TEST_F(FileStreamTest, WritePositions) {
  const std::wstring file = Path(L"patch.bin");
  const uint32_t update = fs::kStreamRead | fs::kStreamWrite | fs::kStreamUpdate | fs::kStreamUntranslated;
  ASSERT_TRUE(Put(file, "0123456789"));

  EXPECT_TRUE(fs::WriteFileBytes(file, "xy", 2, 3, update));
  EXPECT_EQ(ReadBytes(file), "012xy56789");
  // An offset past the end lands at the end: no gap.
  EXPECT_TRUE(fs::WriteFileBytes(file, "zz", 2, 50, update));
  EXPECT_EQ(ReadBytes(file), "012xy56789zz");
  // Appending ignores the offset.
  EXPECT_TRUE(fs::WriteFileBytes(file, "!", 1, 0, fs::kStreamAppend | fs::kStreamUntranslated));
  EXPECT_EQ(ReadBytes(file), "012xy56789zz!");
  // Without update the file is replaced, so the offset lands at 0.
  EXPECT_TRUE(fs::WriteFileBytes(file, "new", 3, 5, fs::kStreamUntranslated));
  EXPECT_EQ(ReadBytes(file), "new");
  // Nothing to write: the file is still replaced.
  EXPECT_TRUE(fs::WriteFileBytes(file, nullptr, 0, 0, fs::kStreamUntranslated));
  EXPECT_EQ(ReadBytes(file), "");

  // Refused arguments touch nothing.
  ASSERT_TRUE(Put(file, "keep"));
  EXPECT_FALSE(fs::WriteFileBytes(file, "abc", -1, 0, fs::kStreamUntranslated));
  EXPECT_FALSE(fs::WriteFileBytes(file, nullptr, 3, 0, fs::kStreamUntranslated));
  EXPECT_EQ(ReadBytes(file), "keep");
  EXPECT_FALSE(fs::WriteFileBytes(Path(L"no-such-dir\\x.bin"), "abc", 3, 0, fs::kStreamUntranslated));

  FILE* stream = nullptr;
  ASSERT_EQ(fs::OpenFileStream(file, &stream, update), 0);
  EXPECT_FALSE(fs::WriteStreamAt(stream, "q", 1, -1, false));  // a negative offset cannot be sought
  EXPECT_TRUE(fs::WriteStreamAt(stream, "q", 1, 1, false));
  fs::CloseFileStream(&stream);
  EXPECT_EQ(ReadBytes(file), "kqep");
  EXPECT_FALSE(fs::WriteStreamAt(nullptr, "q", 1, 0, false));
}

TEST_F(FileStreamTest, GuardedReadChecksItsBuffer) {
  const std::wstring file = Path(L"read.bin");
  ASSERT_TRUE(Put(file, "abcdefgh"));
  FILE* stream = nullptr;
  ASSERT_EQ(fs::OpenFileStream(file, &stream, 0x3), 0);
  char buffer[8] = {};
  errno = 0;
  EXPECT_EQ(fs::GuardedRead(buffer, 4, 1, 8, stream), 0u);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(fs::GuardedRead(nullptr, 8, 1, 8, stream), 0u);
  EXPECT_EQ(errno, EINVAL);
  // The answer counts elements: two of three bytes each.
  EXPECT_EQ(fs::GuardedRead(buffer, 8, 3, 2, stream), 2u);
  EXPECT_EQ(std::string(buffer, 6), "abcdef");
  EXPECT_EQ(fs::GuardedSeek(stream, 0, SEEK_END), 0);
  EXPECT_EQ(fs::GuardedTell(stream), 8);
  fs::CloseFileStream(&stream);
  EXPECT_NE(fs::GuardedSeek(nullptr, 0, SEEK_SET), 0);
  EXPECT_EQ(fs::GuardedTell(nullptr), -1);
}

// A fault while copying caller memory ends the call with EIO, leaves the target untouched and
// leaves no runtime lock behind: file I/O from another thread still runs.
TEST_F(FileStreamTest, FaultingCallerMemoryFailsCleanlyWithoutDeadlock) {
  GuardPages pages;
  const std::wstring keep = Path(L"keep.bin");
  ASSERT_TRUE(Put(keep, "original contents"));

  // Whole data unreadable, and data that runs from a readable page into an unreadable one.
  EXPECT_FALSE(fs::WriteFileBytes(keep, pages.unreadable(), 100, 0, fs::kStreamUntranslated));
  EXPECT_FALSE(fs::WriteFileBytes(keep, pages.readable() + 4000, 200, 0, fs::kStreamUntranslated));
  EXPECT_EQ(ReadBytes(keep), "original contents");

  // Straight onto an open stream: the write stops before anything reaches the runtime.
  FILE* stream = nullptr;
  ASSERT_EQ(fs::OpenFileStream(Path(L"direct.bin"), &stream, 0x5), 0);
  errno = 0;
  EXPECT_EQ(fs::GuardedWrite(pages.unreadable(), 1, 64, stream), 0u);
  EXPECT_EQ(errno, EIO);
  EXPECT_FALSE(fs::WriteStreamAt(stream, pages.readable() + 4090, 10, 0, false));
  EXPECT_EQ(fs::GuardedWrite("ok", 1, 2, stream), 2u);  // the stream still works
  fs::CloseFileStream(&stream);

  // Reading into memory that cannot be written.
  ASSERT_EQ(fs::OpenFileStream(keep, &stream, 0x3), 0);
  DWORD old_protect = 0;
  ASSERT_TRUE(VirtualProtect(pages.readable(), 4096, PAGE_READONLY, &old_protect));
  errno = 0;
  EXPECT_EQ(fs::GuardedRead(pages.readable(), 4096, 1, 10, stream), 0u);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(fs::GuardedRead(pages.unreadable(), 4096, 1, 10, stream), 0u);
  EXPECT_EQ(errno, EIO);
  fs::CloseFileStream(&stream);
  // An unwritable stream slot.
  EXPECT_EQ(fs::OpenFileStream(keep, reinterpret_cast<FILE**>(pages.readable()), 0x3), EIO);
  EXPECT_EQ(fs::GuardedOpen(reinterpret_cast<FILE**>(pages.readable()), keep, L"rb"), EIO);

  std::string other_read;
  bool other_wrote = false;
  ASSERT_TRUE(FinishesOnAnotherThread([&] {
    other_wrote = Put(Path(L"other.bin"), "from another thread");
    other_read = Text(fs::ReadFileBytes(keep, 0, -1));
  }));
  EXPECT_TRUE(other_wrote);
  EXPECT_EQ(other_read, "original contents");
  EXPECT_EQ(ReadBytes(Path(L"other.bin")), "from another thread");
  EXPECT_EQ(ReadBytes(Path(L"direct.bin")), "ok");
}
