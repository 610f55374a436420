#include "foundation/buffer/byte_buffer.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/buffer/guarded_memory.h"

using utils::containers::ByteBuffer;

namespace {

// A reserved-only region: the second page is never readable or writable.
struct BadPage {
  BadPage() {
    base = static_cast<unsigned char*>(VirtualAlloc(nullptr, 2 * 4096, MEM_RESERVE, PAGE_NOACCESS));
    VirtualAlloc(base, 4096, MEM_COMMIT, PAGE_READWRITE);
    for (int i = 0; i < 4096; ++i) base[i] = static_cast<unsigned char>(i);
  }
  ~BadPage() { VirtualFree(base, 0, MEM_RELEASE); }
  unsigned char* good() const { return base; }
  unsigned char* bad() const { return base + 4096; }
  unsigned char* base;
};

}  // namespace

TEST(ByteBuffer, AssignRespectsTheLimits) {
  const char data[] = "abc";
  ByteBuffer buffer(data, 3);
  ASSERT_EQ(buffer.Size(), 3u);
  EXPECT_FALSE(buffer.Assign(nullptr, 2));
  EXPECT_FALSE(buffer.Assign(data, 0));
  EXPECT_FALSE(buffer.Assign(data, ByteBuffer::kMaxSize));
  EXPECT_EQ(buffer, ByteBuffer(data, 3));

  std::vector<unsigned char> big(ByteBuffer::kMaxSize - 1, 0x5A);
  EXPECT_TRUE(buffer.Assign(big.data(), big.size()));
  EXPECT_EQ(buffer.Size(), ByteBuffer::kMaxSize - 1);
  EXPECT_EQ(ByteBuffer(size_t{0}).Size(), 0u);
  EXPECT_EQ(ByteBuffer(ByteBuffer::kMaxSize).Size(), 0u);
  EXPECT_EQ(ByteBuffer(size_t{4}).Size(), 4u);
}

TEST(ByteBuffer, TextConstructionAndViews) {
  ByteBuffer with_nul(std::wstring(L"ab"), false);
  EXPECT_EQ(with_nul.Size(), 6u);
  EXPECT_EQ(ByteBuffer(std::wstring(L"ab"), true).Size(), 4u);
  EXPECT_EQ(with_nul.ToText(), L"ab");
  EXPECT_EQ(ByteBuffer::FromString("xy", false).Size(), 3u);
  EXPECT_EQ(ByteBuffer::FromString("xy", true).GetAnsiText(), "xy");

  // The cached view is kept until a rebuild is asked for.
  ByteBuffer buffer(std::wstring(L"one"), true);
  EXPECT_EQ(buffer.GetText(), L"one");
  buffer.AppendBytes(L"two", 6);
  EXPECT_EQ(buffer.GetText(), L"one");
  EXPECT_EQ(buffer.GetText(true), L"onetwo");

  // A registry value of odd length whose last byte is the terminator reads as its text alone.
  EXPECT_EQ(ByteBuffer("a\0\0", 3).GetText(), L"a");

  ByteBuffer text;
  text.AppendText(L"a", false);
  text.AppendText(L"b", true);
  EXPECT_EQ(text.Size(), 6u);
}

TEST(ByteBuffer, AppendOfItsOwnBytesAndOfAnImpossibleLength) {
  // Large enough that growing moves the storage and gives the old block back to the system.
  std::vector<unsigned char> pattern(1 << 20);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<unsigned char>(i * 7 + 1);
  ByteBuffer buffer(pattern.data(), pattern.size());
  ASSERT_TRUE(buffer.AppendBytes(buffer.Data(), buffer.Size()));
  ASSERT_EQ(buffer.Size(), 2 * pattern.size());
  EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), buffer.Data()));
  EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), buffer.Data() + pattern.size()));

  ByteBuffer small("abcd", 4);
  EXPECT_TRUE(small.AppendBytes(small.Data() + 2, 2));
  EXPECT_FALSE(small.AppendBytes(small.Data() + 2, 8));  // runs past its own contents
  // A length that would wrap the size around is refused, not turned into a shrink.
  EXPECT_FALSE(small.AppendBytes("x", SIZE_MAX - 1));
  EXPECT_EQ(small, ByteBuffer("abcdcd", 6));
}

TEST(ByteBuffer, HexBothWays) {
  const unsigned char bytes[] = {0x00, 0xFF};
  ByteBuffer buffer(bytes, 2);
  EXPECT_EQ(buffer.ToHex(L':'), L"00:ff");
  EXPECT_EQ(buffer.ToHex(0, 1), L"00ff\n");
  EXPECT_EQ(buffer.ToHex(), L"00ff");
  const unsigned char five[] = {1, 2, 3, 4, 5};
  EXPECT_EQ(ByteBuffer(five, 5).ToHex(0, 1), L"0102\n0304\n05");

  EXPECT_EQ(ByteBuffer::FromHex(L"abc", true), ByteBuffer("\xab", 1));
  EXPECT_EQ(ByteBuffer::FromHex(L"abc", false), ByteBuffer("\x0a\xbc", 2));
  EXPECT_EQ(ByteBuffer::FromHex(L"DEadBEef", false), ByteBuffer("\xde\xad\xbe\xef", 4));
  EXPECT_TRUE(ByteBuffer::FromHex(L"0g", false).Empty());
  EXPECT_TRUE(ByteBuffer::FromHex(L"", false).Empty());
  EXPECT_TRUE(ByteBuffer::FromHex(L"a", true).Empty());
}

TEST(ByteBuffer, StringListsAndSplit) {
  ByteBuffer block = ByteBuffer::FromStringList({L"a", L"bc"});
  const wchar_t expected[] = {L'a', 0, L'b', L'c', 0};
  EXPECT_EQ(block, ByteBuffer(expected, 10));
  EXPECT_TRUE(ByteBuffer::FromStringList({}).Empty());

  EXPECT_EQ(ByteBuffer(L"a;b;", 8).Split(L';'), (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(ByteBuffer(L"a;;b", 8).Split(L';'), (std::vector<std::wstring>{L"a", L"", L"b"}));
  EXPECT_EQ(ByteBuffer("x", 1).Split(L';'), (std::vector<std::wstring>{L""}));
  EXPECT_EQ(ByteBuffer().Split(L';'), (std::vector<std::wstring>{L""}));
}

TEST(ByteBuffer, DwordZeroAndEquality) {
  EXPECT_EQ(ByteBuffer("\x01\x02\x03", 3).GetDword(), 0u);
  EXPECT_EQ(ByteBuffer("\x01\x02\x03\x04\x05", 5).GetDword(), 0x04030201u);
  ByteBuffer buffer("abc", 3);
  buffer.Zero();
  EXPECT_EQ(buffer, ByteBuffer("\0\0\0", 3));
  EXPECT_EQ(ByteBuffer(), ByteBuffer());
  EXPECT_NE(ByteBuffer("a", 1), ByteBuffer("ab", 2));
  ByteBuffer copy;
  copy = buffer;
  EXPECT_EQ(copy, buffer);
  copy = copy;
  EXPECT_EQ(copy.Size(), 3u);
}

TEST(GuardedMemory, SurvivesFaultsOnBothSides) {
  BadPage page;
  unsigned char out[8192] = {};
  // Reading across into the unmapped page: the readable part is copied, then it stops.
  EXPECT_FALSE(utils::GuardedCopy(out, page.good(), 8192));
  EXPECT_EQ(out[100], 100);
  EXPECT_EQ(out[4095], 4095 & 0xFF);
  EXPECT_FALSE(utils::GuardedCopy(out, page.bad(), 16));
  EXPECT_FALSE(utils::GuardedCopy(page.bad(), out, 16));
  EXPECT_FALSE(utils::GuardedZero(page.bad(), 16));
  EXPECT_TRUE(utils::GuardedCopy(out, page.good(), 4096));
  EXPECT_TRUE(utils::GuardedZero(page.good(), 4096));
  EXPECT_EQ(page.good()[7], 0);
  EXPECT_TRUE(utils::GuardedCopy(out, nullptr, 0));
}

TEST(GuardedMemory, ManyFaultsOnManyThreadsThenExceptionsStillWork) {
  BadPage page;
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      unsigned char out[16];
      for (int i = 0; i < 2000; ++i) failures[t] += utils::GuardedCopy(out, page.bad(), 16) ? 0 : 1;
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 2000);
  EXPECT_THROW(throw std::runtime_error("after"), std::runtime_error);
}

TEST(ByteBuffer, FaultingSourceLeavesTheBufferUnchanged) {
  BadPage page;
  ByteBuffer buffer("keep", 4);
  EXPECT_FALSE(buffer.Assign(page.good(), 8192));
  EXPECT_EQ(buffer, ByteBuffer("keep", 4));
  ByteBuffer constructed(page.bad(), 64);
  EXPECT_TRUE(constructed.Empty());
  EXPECT_FALSE(buffer.AppendBytes(page.bad(), 4));
  EXPECT_EQ(buffer, ByteBuffer("keep", 4));
}

// A writable page followed by a page of the given protection (0: reserved, never accessible).
struct EdgePage {
  explicit EdgePage(DWORD second) {
    base = static_cast<unsigned char*>(VirtualAlloc(nullptr, 2 * 4096, MEM_RESERVE, PAGE_NOACCESS));
    VirtualAlloc(base, 4096, MEM_COMMIT, PAGE_READWRITE);
    if (second != 0) VirtualAlloc(base + 4096, 4096, MEM_COMMIT, second);
  }
  ~EdgePage() { VirtualFree(base, 0, MEM_RELEASE); }
  unsigned char* edge() const { return base + 4096; }
  unsigned char* base;
};

TEST(GuardedMemory, EveryWritableByteBeforeAGuardOrNoAccessPageIsDone) {
  const DWORD kinds[] = {0, PAGE_NOACCESS, PAGE_READONLY, PAGE_READWRITE | PAGE_GUARD};
  for (DWORD kind : kinds) {
    {
      EdgePage page(kind);
      std::memset(page.base, 0x5A, 4096);
      EXPECT_FALSE(utils::GuardedZero(page.edge() - 1000, 3000)) << kind;
      EXPECT_TRUE(std::all_of(page.edge() - 1000, page.edge(), [](unsigned char c) { return c == 0; })) << kind;
      EXPECT_EQ(page.edge()[-1001], 0x5A) << kind;
    }
    {
      EdgePage page(kind);
      std::vector<unsigned char> source(3000, 0x33);
      EXPECT_FALSE(utils::GuardedCopy(page.edge() - 1000, source.data(), source.size())) << kind;
      EXPECT_TRUE(std::all_of(page.edge() - 1000, page.edge(), [](unsigned char c) { return c == 0x33; })) << kind;
    }
    if (kind != PAGE_READONLY) {
      // Reading from a page that cannot be read keeps everything read before it.
      EdgePage page(kind);
      std::memset(page.base, 0x44, 4096);
      std::vector<unsigned char> out(3000, 0);
      EXPECT_FALSE(utils::GuardedCopy(out.data(), page.edge() - 1000, out.size())) << kind;
      EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 1000, [](unsigned char c) { return c == 0x44; })) << kind;
    }
    {
      // Starting on the page itself.
      EdgePage page(kind);
      EXPECT_FALSE(utils::GuardedZero(page.edge(), 16)) << kind;
    }
  }
}

TEST(GuardedMemory, TextsAreReadPageByPageUpToTheirTerminator) {
  EdgePage page(PAGE_READWRITE | PAGE_GUARD);
  char* end = reinterpret_cast<char*>(page.edge());
  std::memset(page.base, 'a', 4096);
  std::string text;
  // Running into the guard page without a terminator: unreadable.
  EXPECT_FALSE(utils::GuardedReadText(end - 10, 1000, &text));
  EXPECT_TRUE(text.empty());
  EdgePage unmapped(0);
  char* unmapped_end = reinterpret_cast<char*>(unmapped.edge());
  std::memset(unmapped.base, 'b', 4096);
  EXPECT_FALSE(utils::GuardedReadText(unmapped_end - 10, 1000, &text));
  EXPECT_FALSE(utils::GuardedReadText(reinterpret_cast<const char*>(1), 1000, &text));
  EXPECT_FALSE(utils::GuardedReadText(nullptr, 1000, &text));
  // A terminator just before the page: read whole.
  unmapped_end[-1] = '\0';
  EXPECT_TRUE(utils::GuardedReadText(unmapped_end - 6, 1000, &text));
  EXPECT_EQ(text, "bbbbb");
  EXPECT_TRUE(utils::GuardedReadText(unmapped_end - 1, 1000, &text));
  EXPECT_EQ(text, "");
  // A text across a page boundary, and the limit counting the terminator.
  std::string across(6000, 'c');
  EXPECT_TRUE(utils::GuardedReadText(across.c_str(), 6001, &text));
  EXPECT_EQ(text, across);
  EXPECT_FALSE(utils::GuardedReadText(across.c_str(), 6000, &text));
  EXPECT_TRUE(text.empty());
}
