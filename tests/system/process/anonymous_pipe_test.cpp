#include "system/process/anonymous_pipe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/stopwatch.h"

namespace {

using utils::system::AnonymousPipe;

bool WriteTo(HANDLE write_end, const char* text) {
  OVERLAPPED overlapped = {};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD written = 0;
  DWORD length = static_cast<DWORD>(strlen(text));
  BOOL ok = WriteFile(write_end, text, length, &written, &overlapped);
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(write_end, &overlapped, &written, TRUE);
  CloseHandle(overlapped.hEvent);
  return ok && written == length;
}

bool IsInheritable(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) && (flags & HANDLE_FLAG_INHERIT);
}

TEST(AnonymousPipeTest, NameAndEnds) {
  AnonymousPipe pipe;
  ASSERT_NE(nullptr, pipe.ReadEnd());
  ASSERT_NE(nullptr, pipe.WriteEnd());
  const std::wstring prefix = L"\\\\.\\Pipe\\CS_AnonPipe_";
  ASSERT_EQ(prefix.size() + 4, pipe.Name().size());
  EXPECT_EQ(prefix, pipe.Name().substr(0, prefix.size()));
  for (wchar_t c : pipe.Name().substr(prefix.size())) EXPECT_TRUE(iswxdigit(c) && !iswlower(c)) << pipe.Name();
  // Only the write end reaches a child.
  EXPECT_FALSE(IsInheritable(pipe.ReadEnd()));
  EXPECT_TRUE(IsInheritable(pipe.WriteEnd()));

  pipe.CloseWriteEnd();
  EXPECT_EQ(nullptr, pipe.WriteEnd());
  EXPECT_NE(nullptr, pipe.ReadEnd());
  pipe.Close();
  EXPECT_EQ(nullptr, pipe.ReadEnd());
}

TEST(AnonymousPipeTest, ReadDeliversWhatWasWritten) {
  AnonymousPipe pipe;
  ASSERT_TRUE(WriteTo(pipe.WriteEnd(), "hello"));
  char buffer[16] = {};
  uint32_t size = sizeof(buffer) - 1;
  ASSERT_TRUE(pipe.Read(buffer, &size, 1000));
  EXPECT_EQ(5u, size);
  EXPECT_STREQ("hello", buffer);

  EXPECT_FALSE(pipe.Read(nullptr, &size, 10));
  EXPECT_FALSE(pipe.Read(buffer, nullptr, 10));
}

TEST(AnonymousPipeTest, SilentWriterTimesOutAndThePipeStaysUsable) {
  AnonymousPipe pipe;
  char buffer[16] = {};
  uint32_t size = sizeof(buffer) - 1;
  txtest::Stopwatch watch;
  EXPECT_FALSE(pipe.Read(buffer, &size, 1000));
  const ULONGLONG elapsed = watch.ElapsedMs();
  EXPECT_EQ(0u, size);
  EXPECT_GE(elapsed, 900u);
  EXPECT_LT(elapsed, 10000u);

  ASSERT_TRUE(WriteTo(pipe.WriteEnd(), "later"));
  size = sizeof(buffer) - 1;
  ASSERT_TRUE(pipe.Read(buffer, &size, 1000));
  EXPECT_EQ(5u, size);
  EXPECT_STREQ("later", buffer);
}

TEST(AnonymousPipeTest, ReadEndsAtOnceWhenTheOnlyWriterIsGone) {
  AnonymousPipe pipe;
  ASSERT_TRUE(WriteTo(pipe.WriteEnd(), "last"));
  pipe.CloseWriteEnd();
  char buffer[16] = {};
  uint32_t size = sizeof(buffer) - 1;
  ASSERT_TRUE(pipe.Read(buffer, &size, 1000));  // what was written before still arrives
  EXPECT_STREQ("last", buffer);
  ULONGLONG start = GetTickCount64();
  size = sizeof(buffer) - 1;
  EXPECT_FALSE(pipe.Read(buffer, &size, 5000));
  EXPECT_LT(GetTickCount64() - start, 2000u);
  EXPECT_EQ(0u, size);
}

// Pipe names are machine-wide: the process identifier keeps this program's scripted names apart
// from those of another copy of it running at the same time.
std::wstring Dead() { return L"DEAD" + std::to_wstring(GetCurrentProcessId()); }
std::wstring Beef() { return L"BEEF" + std::to_wstring(GetCurrentProcessId()); }
int g_draws = 0;
std::wstring ScriptedDigits() { return g_draws++ % 2 == 0 ? Dead() : Beef(); }
std::wstring AlwaysDead() {
  ++g_draws;
  return Dead();
}

class PipeNameTest : public ::testing::Test {
 protected:
  void TearDown() override { AnonymousPipe::SetNameSourceForTesting(nullptr); }
};

TEST_F(PipeNameTest, NameSomebodyElseHoldsIsNeverJoined) {
  // Another program squats on a name first, allowing any number of instances.
  const std::wstring squatted = std::wstring(AnonymousPipe::kNamePrefix) + Dead();
  HANDLE squatter = CreateNamedPipeW(squatted.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE,
                                     PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, squatter);
  OVERLAPPED connect = {};
  connect.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ConnectNamedPipe(squatter, &connect);

  g_draws = 0;
  AnonymousPipe::SetNameSourceForTesting(ScriptedDigits);
  {
    AnonymousPipe pipe;
    ASSERT_NE(nullptr, pipe.ReadEnd());
    EXPECT_EQ(std::wstring(AnonymousPipe::kNamePrefix) + Beef(), pipe.Name());
    EXPECT_EQ(2, g_draws);
    // The squatter never saw our write end connect.
    EXPECT_NE(WAIT_OBJECT_0, WaitForSingleObject(connect.hEvent, 200));
  }

  g_draws = 0;
  AnonymousPipe::SetNameSourceForTesting(AlwaysDead);
  AnonymousPipe blocked;
  EXPECT_EQ(nullptr, blocked.ReadEnd());
  EXPECT_EQ(nullptr, blocked.WriteEnd());
  EXPECT_GT(g_draws, 1);

  CancelIo(squatter);
  DWORD ignored = 0;
  GetOverlappedResult(squatter, &connect, &ignored, TRUE);
  CloseHandle(squatter);
  CloseHandle(connect.hEvent);
}

}  // namespace
