// The library loaded, used and freed the way a host does it, again and again in one process:
// every FreeLibrary really unmaps it, and no thread or handle of it stays behind beyond what the
// toolchain's own run-time support leaves (measured with a trivial C++ library of the same
// toolchain). That support leaves, per load: for the registration of the unwind tables, the
// threads library's record of the loading thread (a duplicate of that thread's handle and an
// event), freed only when that thread ends, never at unload; and when a local static is built
// while another thread waits for it, the two semaphores of the condition variable that the
// run time's static guards share, which is never destroyed.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/core/exports/exports_test_support.h"
#include "tests/support/handle_count.h"

namespace {

using exports_test::Acp;
using exports_test::ScratchDirectory;
using txtest::HandleCount;

using InitReplaceFunction = BOOL(WINAPI*)(const char*, char*, DWORD);
using TwoTextFunction = BOOL(WINAPI*)(const char*, const char*);
using OneTextFunction = BOOL(WINAPI*)(const char*);
using NoArgumentFunction = BOOL(WINAPI*)();

const wchar_t kDllName[] = L"tarvexdll.dll";
// The same library built with name lists that cannot be built (memory ran out while it loaded).
const wchar_t kTablesOutOfMemoryDllName[] = L"tarvexdll_tables_out_of_memory.dll";
const DWORD kHostException = 0xE0547801;

// The host's own handler, registered last: it resumes after the host's own exception.
LONG CALLBACK ResumeHostException(EXCEPTION_POINTERS* info) {
  return info->ExceptionRecord->ExceptionCode == kHostException ? EXCEPTION_CONTINUE_EXECUTION
                                                                 : EXCEPTION_CONTINUE_SEARCH;
}

std::wstring DllPath() { return exports_test::ProgramFolder() + L"\\" + kDllName; }

DWORD ThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  DWORD count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

// The trivial C++ library of the same toolchain, loaded, used and freed.
const wchar_t kTrivialDllName[] = L"tx_trivial_cxx.dll";
using MeetFunction = size_t (*)();

bool TrivialCycle() {
  HMODULE dll = LoadLibraryW((exports_test::ProgramFolder() + L"\\" + kTrivialDllName).c_str());
  if (dll == nullptr) return false;
  const auto meet =
      reinterpret_cast<MeetFunction>(reinterpret_cast<void*>(GetProcAddress(dll, "TxTrivialMeetAtAStatic")));
  const bool used = meet != nullptr && meet() != 0;
  return FreeLibrary(dll) != FALSE && used;
}

// What one cycle of the trivial library leaves, in handles (rounded up); -1 when it cannot run.
DWORD ToolchainHandlesPerCycle() {
  if (!TrivialCycle()) return static_cast<DWORD>(-1);
  constexpr DWORD kCycles = 10;
  const DWORD before = HandleCount();
  for (DWORD i = 0; i < kCycles; ++i) {
    if (!TrivialCycle()) return static_cast<DWORD>(-1);
  }
  const DWORD after = HandleCount();
  return after > before ? (after - before + kCycles - 1) / kCycles : 0;
}

template <typename Function>
Function Export(HMODULE dll, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// One host session: load, call every export but BeforeReplace (which makes Explorer exit) on
// things of the test's own, free. Each call's answer is checked so that a cycle really ran.
void RunOneCycle(const ScratchDirectory& scratch, int cycle) {
  HMODULE dll = LoadLibraryW(DllPath().c_str());
  ASSERT_NE(dll, nullptr) << "load failed, error " << GetLastError();

  const std::string held = Acp(scratch.Join(L"held.bin"));
  char buffer[256] = {};
  EXPECT_TRUE(Export<InitReplaceFunction>(dll, "InitReplace")(held.c_str(), buffer, sizeof(buffer)));
  EXPECT_TRUE(Export<NoArgumentFunction>(dll, "AfterReplace")());
  const std::string missing = Acp(scratch.Join(L"no-such-rtp.exe"));
  Export<TwoTextFunction>(dll, "StartRTP")(missing.c_str(), "-x");
  Export<OneTextFunction>(dll, "UninstallRTP")(missing.c_str());
  Export<NoArgumentFunction>(dll, "StopRTP")();
  const std::string image = Acp(exports_test::UniqueTag(L"tx-unload") + L".exe");
  EXPECT_TRUE(Export<TwoTextFunction>(dll, "StopRunning")(image.c_str(), nullptr));

  const std::wstring stem = L"unload-install-" + std::to_wstring(cycle);
  ScratchDirectory installation(stem.c_str());
  ASSERT_TRUE(exports_test::MakeInstallation(installation, L"TxUnloadTest"));
  const std::string directory = Acp(installation.Path());
  EXPECT_TRUE(Export<TwoTextFunction>(dll, "Uninstall")(directory.c_str(), "a;b"));
  EXPECT_FALSE(exports_test::PathExists(installation.Path()));

  ASSERT_TRUE(FreeLibrary(dll));
  EXPECT_EQ(GetModuleHandleW(kDllName), nullptr) << "the library stayed mapped after cycle " << cycle;
}

}  // namespace

TEST(LibraryUnload, FreedWithoutAnyCallLeavesNothingMapped) {
  HMODULE dll = LoadLibraryW(DllPath().c_str());
  ASSERT_NE(dll, nullptr);
  ASSERT_TRUE(FreeLibrary(dll));
  EXPECT_EQ(GetModuleHandleW(kDllName), nullptr);
}

TEST(LibraryUnload, HandlesAreCountedOneByOne) {
  const DWORD before = HandleCount();
  HANDLE events[3] = {};
  for (HANDLE& event : events) {
    event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
  }
  const DWORD open = HandleCount();
  for (HANDLE event : events) CloseHandle(event);
  EXPECT_EQ(open, before + 3);
  EXPECT_EQ(HandleCount(), before);
}

TEST(LibraryUnload, FiftyHostSessionsLeaveNoThreadsOrHandles) {
  ScratchDirectory scratch(L"unload");
  ASSERT_TRUE(scratch.Created());
  ASSERT_TRUE(exports_test::WriteBytes(scratch.Join(L"held.bin"), "held"));
  const DWORD toolchain = ToolchainHandlesPerCycle();
  ASSERT_NE(toolchain, static_cast<DWORD>(-1)) << "the trivial library did not run";

  // The first sessions start what Wine keeps per process (service manager link, COM, sockets).
  for (int cycle = 0; cycle < 3; ++cycle) RunOneCycle(scratch, cycle);
  if (HasFatalFailure()) return;
  const DWORD threads = ThreadCount();
  const DWORD handles = HandleCount();

  constexpr DWORD kCycles = 50;
  for (DWORD cycle = 3; cycle < 3 + kCycles; ++cycle) {
    RunOneCycle(scratch, static_cast<int>(cycle));
    if (HasFatalFailure()) return;
  }
  EXPECT_LE(ThreadCount(), threads);
  // Nothing beyond what the toolchain's run time leaves per load.
  const DWORD now = HandleCount();
  EXPECT_LE(now, handles + kCycles * toolchain)
      << (now - handles) << " handles after " << kCycles << " sessions; the toolchain's run time leaves "
      << toolchain << " a load";

  // The library's fault handler went with it: an exception of the host after the unload reaches
  // only the host's handlers (a handler left in unmapped code would end the process here).
  PVOID own = AddVectoredExceptionHandler(0, ResumeHostException);
  ASSERT_NE(own, nullptr);
  RaiseException(kHostException, 0, 0, nullptr);
  RemoveVectoredExceptionHandler(own);
}

TEST(LibraryUnload, LoadFailsWhenATableCouldNotBeBuilt) {
  const std::wstring path = exports_test::ProgramFolder() + L"\\" + kTablesOutOfMemoryDllName;
  ASSERT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
  SetLastError(0);
  HMODULE dll = LoadLibraryW(path.c_str());
  const DWORD error = GetLastError();
  if (dll != nullptr) FreeLibrary(dll);
  EXPECT_EQ(dll, nullptr);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  EXPECT_EQ(GetModuleHandleW(kTablesOutOfMemoryDllName), nullptr);
}
