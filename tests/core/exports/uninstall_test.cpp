// Uninstall in this process, where the core's and the installation manager's seams reach it: the
// Run key is a scratch key of the test's own and the online services are a closed local port.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/bus/tx_core.h"
#include "tests/core/exports/exports_test_support.h"
#include "core/exports/tarvexdll.h"
#include "core/install/install_manager.h"
#include "core/online/online_settings.h"
#include "foundation/logging/debug.h"
#include "foundation/text/wide_text.h"
#include "tests/foundation/files/pending_renames.h"

using exports_test::Acp;
using exports_test::ScratchDirectory;

namespace {

utils::StringList g_allowed_types;
std::wstring g_configured_name;

bool RecordCore(sdk::core::TXCore* core) {
  g_allowed_types = core->GetProgramConfig().allowed_types.Get();
  g_configured_name = sdk::core::TXCore::GetProgramName(core->GetConfig());
  return true;
}

bool NeverAnnounce(sdk::core::TXCore*) { return false; }

// A scheduler file whose tasks have never run and were created long ago: every one of them is
// due at the scheduler's first pass, which saves the file after each run.
std::string DueSchedulerFile() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t month = 30ull * 24 * 3600 * 10000000;
  const uint64_t created = ((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) - month;
  std::string tasks;
  for (const char* id : {"rtp", "marketing", "review", "scan_reminder"}) {
    if (!tasks.empty()) tasks += ", ";
    tasks += std::string("{\"id\": \"") + id +
             "\", \"interval\": 3, \"interval_count\": 1, \"last_run_date\": 0, \"last_set_interval_date\": " +
             std::to_string(created) +
             ", \"interval_start\": 0, \"interval_start_count\": 0, \"run_count\": 0, \"run_max_count\": -1, "
             "\"start_date\": 0}";
  }
  return "{\"tasks\": [" + tasks + "]}";
}

// Files spread over folders of at most 100 entries each.
bool MakeFiles(const ScratchDirectory& directory, int count) {
  for (int i = 0; i < count; ++i) {
    const std::wstring folder = directory.Join(L"data" + std::to_wstring(i / 100));
    if (i % 100 == 0 && !CreateDirectoryW(folder.c_str(), nullptr)) return false;
    if (!exports_test::WriteBytes(folder + L"\\f" + std::to_wstring(i) + L".bin", "payload")) return false;
  }
  return true;
}

class UninstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    surroundings_.reset(new exports_test::UninstallSurroundings(L"tx-uninstall-run"));
    ASSERT_TRUE(surroundings_->Ready());
    program_name_ = exports_test::UniqueTag(L"TxUninstall");
    ASSERT_TRUE(exports_test::MakeInstallation(directory_, program_name_));
  }

  void TearDown() override {
    sdk::core::SetCoreHooksForTesting(nullptr);
    surroundings_.reset();
  }

  bool SetRunValue(const std::wstring& name) {
    const std::wstring data = L"\"C:\\Program Files\\Tarvex\\tarvex.exe\" -minimize";
    return RegSetKeyValueW(HKEY_CURRENT_USER, surroundings_->RunKey().c_str(), name.c_str(), REG_SZ, data.c_str(),
                           static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  bool HasRunValue(const std::wstring& name) {
    return RegGetValueW(HKEY_CURRENT_USER, surroundings_->RunKey().c_str(), name.c_str(), RRF_RT_ANY, nullptr,
                        nullptr, nullptr) == ERROR_SUCCESS;
  }

  ScratchDirectory directory_{L"tx-uninstall"};
  std::wstring program_name_;
  std::unique_ptr<exports_test::UninstallSurroundings> surroundings_;
};

}  // namespace

TEST_F(UninstallTest, RemovesTheConfiguredProgramsStartupEntryAndTheTree) {
  ASSERT_TRUE(SetRunValue(program_name_));
  ASSERT_TRUE(SetRunValue(L"SomeOtherProgram"));
  sdk::core::CoreTestHooks hooks;
  hooks.before_announce = &RecordCore;
  sdk::core::SetCoreHooksForTesting(&hooks);
  g_allowed_types.clear();

  EXPECT_EQ(Uninstall(Acp(directory_.Path()).c_str(), "a;;b"), TRUE);

  EXPECT_EQ(g_allowed_types, (utils::StringList{L"a", L"b"}));
  EXPECT_EQ(g_configured_name, program_name_);
  EXPECT_FALSE(HasRunValue(program_name_));
  EXPECT_TRUE(HasRunValue(L"SomeOtherProgram"));
  EXPECT_FALSE(exports_test::PathExists(directory_.Path()));
  // The call left no logger thread behind.
  EXPECT_FALSE(utils::debug::Debug::Instance().IsWriterRunning());
}

TEST_F(UninstallTest, CoreThatDoesNotComeUpLeavesEverythingInPlace) {
  ASSERT_TRUE(SetRunValue(program_name_));
  const std::string config_before = exports_test::ReadBytes(directory_.Join(L"config.ini"));
  ASSERT_FALSE(config_before.empty());
  sdk::core::CoreTestHooks hooks;
  hooks.start_timeout_ms = 200;
  hooks.before_announce = &NeverAnnounce;
  sdk::core::SetCoreHooksForTesting(&hooks);

  EXPECT_EQ(Uninstall(Acp(directory_.Path()).c_str(), "exe"), FALSE);

  EXPECT_TRUE(HasRunValue(program_name_));
  EXPECT_TRUE(exports_test::PathExists(directory_.Join(L"tarvex.exe")));
  EXPECT_TRUE(exports_test::PathExists(directory_.Join(L"engine\\rules.bin")));
  EXPECT_EQ(exports_test::ReadBytes(directory_.Join(L"config.ini")), config_before);  // read-only store
  EXPECT_FALSE(utils::debug::Debug::Instance().IsWriterRunning());
}

// The logger is process-wide: calls at once in one process run one after the other, so that no
// call's log lands in another call's tree and every tree goes.
TEST_F(UninstallTest, CallsAtOnceEachRunWholeAndLeaveNoTreeBehind) {
  std::vector<std::unique_ptr<ScratchDirectory>> directories;
  for (int i = 0; i < 6; ++i) {
    directories.push_back(std::make_unique<ScratchDirectory>(L"tx-uninstall-many"));
    ASSERT_TRUE(exports_test::MakeInstallation(*directories.back(), exports_test::UniqueTag(L"TxUninstallMany")));
  }
  std::vector<std::thread> threads;
  std::vector<BOOL> answers(directories.size(), FALSE);
  for (size_t i = 0; i < directories.size(); ++i) {
    threads.emplace_back([&, i] { answers[i] = Uninstall(Acp(directories[i]->Path()).c_str(), "exe"); });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < directories.size(); ++i) {
    EXPECT_EQ(answers[i], TRUE) << i;
    std::wstring left;
    for (const std::wstring& entry : txtest::FolderEntries(directories[i]->Path())) left += entry + L" ";
    EXPECT_FALSE(exports_test::PathExists(directories[i]->Path())) << i << ": " << utils::WideToUtf8(left);
  }
  EXPECT_FALSE(utils::debug::Debug::Instance().IsWriterRunning());
}

// The scheduler's first pass comes about a second after the core is up; on the larger trees it
// falls inside the delete. Every other call leaves the scheduler file out: the fresh default set
// is due at the first pass too, and its save then adds a name that the delete's listing never
// saw, whatever order the file system lists the folder in. Every call must still leave no folder
// behind, and nothing beside it may be touched.
TEST_F(UninstallTest, RepeatedCallsInOneProcessRemoveEveryTreeWithADueScheduler) {
  struct Case {
    int files;
    int calls;
  } cases[] = {{0, 4}, {100, 4}, {10000, 4}};
  ScratchDirectory beside(L"tx-uninstall-beside");
  ASSERT_TRUE(exports_test::WriteBytes(beside.Join(L"sentinel.txt"), "outside"));
  for (const Case& item : cases) {
    for (int call = 0; call < item.calls; ++call) {
      ScratchDirectory directory(L"tx-uninstall-repeat");
      ASSERT_TRUE(exports_test::MakeInstallation(directory, program_name_));
      if (call % 2 == 0) {
        ASSERT_TRUE(exports_test::WriteBytes(directory.Join(L"scheduler"), DueSchedulerFile()));
      }
      ASSERT_TRUE(MakeFiles(directory, item.files));
      // A sibling whose name starts with the installation folder's.
      const std::wstring sibling = directory.Path() + L"-sibling";
      ASSERT_TRUE(CreateDirectoryW(sibling.c_str(), nullptr));
      ASSERT_TRUE(exports_test::WriteBytes(sibling + L"\\sentinel.txt", "sibling"));

      EXPECT_EQ(Uninstall(Acp(directory.Path()).c_str(), "exe"), TRUE);

      std::wstring left;
      for (const std::wstring& name : txtest::FolderEntries(directory.Path())) left += name + L" ";
      EXPECT_FALSE(exports_test::PathExists(directory.Path()))
          << item.files << " files, call " << call << (call % 2 == 0 ? " (scheduler file)" : "") << ", left: " << utils::WideToAnsi(left);
      EXPECT_EQ(exports_test::ReadBytes(sibling + L"\\sentinel.txt"), "sibling");
      EXPECT_EQ(exports_test::ReadBytes(beside.Join(L"sentinel.txt")), "outside");
      txtest::RemoveTree(sibling);
    }
  }
  EXPECT_FALSE(utils::debug::Debug::Instance().IsWriterRunning());
}

TEST_F(UninstallTest, HardLinkToAReadOnlyFileOutsideGoesAndTheFileStays) {
  ScratchDirectory beside(L"tx-uninstall-beside");
  const std::wstring outside = beside.Join(L"shared.dat");
  ASSERT_TRUE(exports_test::WriteBytes(outside, "shared bytes"));
  ASSERT_TRUE(CreateHardLinkW(directory_.Join(L"engine\\shared.dat").c_str(), outside.c_str(), nullptr));
  const DWORD attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
  ASSERT_TRUE(SetFileAttributesW(outside.c_str(), attributes));

  EXPECT_EQ(Uninstall(Acp(directory_.Path()).c_str(), "exe"), TRUE);

  EXPECT_FALSE(exports_test::PathExists(directory_.Path()));
  EXPECT_EQ(exports_test::ReadBytes(outside), "shared bytes");
  EXPECT_EQ(GetFileAttributesW(outside.c_str()), attributes);
  SetFileAttributesW(outside.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A file that someone else holds open keeps the folder until the restart; the teardown after the
// delete must not put anything back into it (no scheduler file, no log).
TEST_F(UninstallTest, FolderKeptByAHeldFileGetsNothingWrittenIntoItAfterTheDelete) {
  const std::wstring held_path = directory_.Join(L"held.dat");
  ASSERT_TRUE(exports_test::WriteBytes(held_path, "held"));
  ASSERT_TRUE(exports_test::WriteBytes(directory_.Join(L"scheduler"), DueSchedulerFile()));
  HANDLE held = CreateFileW(held_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);

  EXPECT_EQ(Uninstall(Acp(directory_.Path()).c_str(), "exe"), TRUE);

  CloseHandle(held);
  EXPECT_EQ(txtest::FolderEntries(directory_.Path()), std::vector<std::wstring>{L"held.dat"});
  const std::wstring folder_name = directory_.Path().substr(directory_.Path().find_last_of(L'\\') + 1);
  EXPECT_NE(std::wstring::npos, files_test::PendingRenamesText().find(folder_name));
  files_test::RemovePendingRenames(folder_name);
}

TEST_F(UninstallTest, AProgramNameHoldingAPathSeparatorIsRefusedBeforeAnythingGoes) {
  for (const wchar_t* name : {L"..\\OtherVendor\\Updater", L"Tasks/Other", L"Vendor\\Task"}) {
    SCOPED_TRACE(testing::Message() << utils::WideToUtf8(name));
    ScratchDirectory directory(L"tx-uninstall-name");
    ASSERT_TRUE(exports_test::MakeInstallation(directory, name));
    ASSERT_TRUE(SetRunValue(name));

    SetLastError(0);
    EXPECT_EQ(Uninstall(Acp(directory.Path()).c_str(), "exe"), FALSE);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());

    EXPECT_TRUE(HasRunValue(name));
    EXPECT_TRUE(exports_test::PathExists(directory.Join(L"tarvex.exe")));
    EXPECT_TRUE(exports_test::PathExists(directory.Join(L"engine\\rules.bin")));
    EXPECT_FALSE(utils::debug::Debug::Instance().IsWriterRunning());
  }
}

namespace {

using LockLoaderLock = LONG(NTAPI*)(ULONG flags, ULONG* state, ULONG_PTR* cookie);
using UnlockLoaderLock = LONG(NTAPI*)(ULONG flags, ULONG_PTR cookie);

// One Uninstall made as from another library's DllMain: holding the loader lock.
struct LoaderLockCall {
  LockLoaderLock lock = nullptr;
  UnlockLoaderLock unlock = nullptr;
  std::string directory;
  bool locked = false;
  BOOL answer = TRUE;
  DWORD error = 0;
};

DWORD WINAPI UninstallUnderLoaderLock(void* parameter) {
  LoaderLockCall* call = static_cast<LoaderLockCall*>(parameter);
  ULONG_PTR cookie = 0;
  call->locked = call->lock(0, nullptr, &cookie) >= 0;
  SetLastError(0);
  call->answer = Uninstall(call->directory.c_str(), "exe");
  call->error = GetLastError();
  if (call->locked) call->unlock(0, cookie);
  return 0;
}

}  // namespace

TEST_F(UninstallTest, UnderTheLoaderLockAnswersFalseAtOnceAndALaterCallStillWorks) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  LoaderLockCall call;
  call.lock = reinterpret_cast<LockLoaderLock>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
  call.unlock =
      reinterpret_cast<UnlockLoaderLock>(reinterpret_cast<void*>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
  if (call.lock == nullptr || call.unlock == nullptr) GTEST_SKIP() << "no loader-lock entry points";
  ASSERT_TRUE(SetRunValue(program_name_));
  const std::string config_before = exports_test::ReadBytes(directory_.Join(L"config.ini"));
  call.directory = Acp(directory_.Path());

  HANDLE thread = CreateThread(nullptr, 0, &UninstallUnderLoaderLock, &call, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  const DWORD waited = WaitForSingleObject(thread, 30000);
  CloseHandle(thread);
  if (waited != WAIT_OBJECT_0) {
    // The call holds the loader lock for good: not even this process's exit could get through.
    ADD_FAILURE() << "Uninstall under the loader lock did not return";
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 3);
  }
  EXPECT_TRUE(call.locked);
  EXPECT_EQ(call.answer, FALSE);
  EXPECT_EQ(call.error, static_cast<DWORD>(ERROR_POSSIBLE_DEADLOCK));
  // Nothing was started, so nothing was written or removed.
  EXPECT_TRUE(HasRunValue(program_name_));
  std::vector<std::wstring> entries = txtest::FolderEntries(directory_.Path());
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::wstring>{L"config.ini", L"engine", L"tarvex.exe"}));
  EXPECT_EQ(exports_test::ReadBytes(directory_.Join(L"config.ini")), config_before);
  EXPECT_FALSE(utils::debug::Debug::Instance().IsWriterRunning());

  // The refused call left no turn taken and no thread behind: the next call runs whole.
  EXPECT_EQ(Uninstall(call.directory.c_str(), "exe"), TRUE);
  EXPECT_FALSE(HasRunValue(program_name_));
  EXPECT_FALSE(exports_test::PathExists(directory_.Path()));
}

std::vector<std::wstring> SortedEntries(const std::wstring& folder) {
  std::vector<std::wstring> entries = txtest::FolderEntries(folder);
  std::sort(entries.begin(), entries.end());
  return entries;
}

// What the call makes of a missing path goes again, whether the core came up or not (its log
// folder lies inside); a folder that was there before is never removed.
TEST_F(UninstallTest, AFolderThatDoesNotExistLeavesNoFolderBehindAndTheEntriesStillGo) {
  ASSERT_TRUE(SetRunValue(sdk::core::kCoreProgramName));
  sdk::core::CoreTestHooks comes_up;
  comes_up.before_announce = &RecordCore;
  sdk::core::CoreTestHooks stays_down;
  stays_down.start_timeout_ms = 200;
  stays_down.before_announce = &NeverAnnounce;
  g_configured_name.clear();
  struct Case {
    const wchar_t* relative;
    bool core_comes_up;
    const wchar_t* there_before;  // a folder below the base made before the call, holding a file
  } cases[] = {
      // The start-up entries stay while the core does not come up, so these go first.
      {L"inst", false, nullptr},
      {L"missing\\inst", false, nullptr},
      {L"missing\\parent\\inst\\", false, nullptr},
      {L"there\\inst", false, L"there"},
      {L"there", false, L"there"},
      {L"inst", true, nullptr},
      {L"missing\\inst", true, nullptr},
      {L"missing\\parent\\inst\\", true, nullptr},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(testing::Message() << utils::WideToUtf8(item.relative) << (item.core_comes_up ? ", up" : ", down"));
    ScratchDirectory base(L"tx-uninstall-missing");
    ASSERT_TRUE(exports_test::WriteBytes(base.Join(L"sentinel.txt"), "outside"));
    std::vector<std::wstring> expected{L"sentinel.txt"};
    if (item.there_before != nullptr) {
      ASSERT_TRUE(CreateDirectoryW(base.Join(item.there_before).c_str(), nullptr));
      ASSERT_TRUE(exports_test::WriteBytes(base.Join(item.there_before) + L"\\kept.txt", "kept"));
      expected.push_back(item.there_before);
    }
    sdk::core::SetCoreHooksForTesting(item.core_comes_up ? &comes_up : &stays_down);

    EXPECT_EQ(Uninstall(Acp(base.Join(item.relative)).c_str(), "exe"), item.core_comes_up ? TRUE : FALSE);

    std::wstring left;
    for (const std::wstring& entry : txtest::FolderEntries(base.Path())) left += entry + L" ";
    EXPECT_EQ(SortedEntries(base.Path()), expected) << utils::WideToUtf8(left);
    EXPECT_EQ(exports_test::ReadBytes(base.Join(L"sentinel.txt")), "outside");
    if (item.there_before != nullptr) {
      EXPECT_EQ(exports_test::ReadBytes(base.Join(item.there_before) + L"\\kept.txt"), "kept");
      if (!item.core_comes_up && std::wstring(item.relative) != item.there_before) {
        EXPECT_EQ(SortedEntries(base.Join(item.there_before)), std::vector<std::wstring>{L"kept.txt"});
      }
    }
    if (!item.core_comes_up) {
      EXPECT_TRUE(HasRunValue(sdk::core::kCoreProgramName));
    }
    EXPECT_FALSE(utils::debug::Debug::Instance().IsWriterRunning());
  }
  EXPECT_EQ(g_configured_name, sdk::core::kCoreProgramName);
  EXPECT_FALSE(HasRunValue(sdk::core::kCoreProgramName));
}

namespace {

// Debugger output as this process raises it: OutputDebugString reports its text through an
// exception that a vectored handler sees before the system's own handler takes it.
class DebugOutputCapture {
 public:
  DebugOutputCapture() {
    InitializeCriticalSection(&lock_);
    current_ = this;
    handler_ = AddVectoredExceptionHandler(1, &DebugOutputCapture::Handler);
  }
  ~DebugOutputCapture() {
    if (handler_ != nullptr) RemoveVectoredExceptionHandler(handler_);
    current_ = nullptr;
    DeleteCriticalSection(&lock_);
  }
  std::wstring Text() {
    EnterCriticalSection(&lock_);
    const std::wstring text = text_;
    LeaveCriticalSection(&lock_);
    return text;
  }

 private:
  static constexpr DWORD kWidePrint = 0x4001000A;

  static LONG CALLBACK Handler(EXCEPTION_POINTERS* info) {
    DebugOutputCapture* self = current_;
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (self == nullptr || record->NumberParameters < 2) return EXCEPTION_CONTINUE_SEARCH;
    const size_t length = static_cast<size_t>(record->ExceptionInformation[0]);
    const void* text = reinterpret_cast<const void*>(record->ExceptionInformation[1]);
    if (text == nullptr) return EXCEPTION_CONTINUE_SEARCH;
    std::wstring piece;
    if (record->ExceptionCode == kWidePrint) {
      piece.assign(static_cast<const wchar_t*>(text), wcsnlen(static_cast<const wchar_t*>(text), length));
    } else if (record->ExceptionCode == DBG_PRINTEXCEPTION_C) {
      const std::string narrow(static_cast<const char*>(text), strnlen(static_cast<const char*>(text), length));
      piece = utils::AcpToWide(narrow);
    } else {
      return EXCEPTION_CONTINUE_SEARCH;
    }
    EnterCriticalSection(&self->lock_);
    self->text_ += piece;
    LeaveCriticalSection(&self->lock_);
    return EXCEPTION_CONTINUE_SEARCH;
  }

  static DebugOutputCapture* volatile current_;
  CRITICAL_SECTION lock_;
  void* handler_ = nullptr;
  std::wstring text_;
};

DebugOutputCapture* volatile DebugOutputCapture::current_ = nullptr;

// The error written after the name in the debugger output; -1 when the name is not there.
long ErrorWrittenFor(const std::wstring& output, const std::wstring& path) {
  const std::wstring marker = path + L", error ";
  const size_t at = output.find(marker);
  if (at == std::wstring::npos) return -1;
  return wcstol(output.c_str() + at + marker.size(), nullptr, 10);
}

}  // namespace

// The log folder is gone once the tree delete has run: what a true answer leaves of the tree is
// written to the debugger output, name by name with its error.
TEST_F(UninstallTest, WhatATrueAnswerLeavesIsWrittenToTheDebuggerOutput) {
  const std::wstring held_path = directory_.Join(L"engine\\held.dat");
  ASSERT_TRUE(exports_test::WriteBytes(held_path, "held"));
  HANDLE held = CreateFileW(held_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  std::wstring output;
  {
    DebugOutputCapture capture;
    EXPECT_EQ(Uninstall(Acp(directory_.Path()).c_str(), "exe"), TRUE);
    output = capture.Text();
  }
  CloseHandle(held);
  const std::wstring folder_name = directory_.Path().substr(directory_.Path().find_last_of(L'\\') + 1);
  files_test::RemovePendingRenames(folder_name);

  ASSERT_TRUE(exports_test::PathExists(held_path));
  EXPECT_GT(ErrorWrittenFor(output, held_path), 0) << utils::WideToUtf8(output);
  EXPECT_GE(ErrorWrittenFor(output, directory_.Join(L"engine")), 0) << utils::WideToUtf8(output);
  EXPECT_GE(ErrorWrittenFor(output, directory_.Path()), 0) << utils::WideToUtf8(output);
  // What did go is not named.
  EXPECT_EQ(ErrorWrittenFor(output, directory_.Join(L"tarvex.exe")), -1);
}

namespace {

// A worker that opens a file of the core's in the installation folder and then never looks at
// its stop event: its stop ends in a kill, and the kill closes nothing.
class StubbornWorker : public utils::system::IWorker {
 public:
  static constexpr int32_t kStopTimeoutMs = 200;

  explicit StubbornWorker(const std::wstring& path)
      : IWorker(L"Stubborn", 1, kStopTimeoutMs), path_(path), opened_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~StubbornWorker() override {
    Shutdown();
    CloseHandle(opened_);
  }
  void run() override {
    const size_t separator = path_.find_last_of(L'\\');
    CreateDirectoryW(path_.substr(0, separator).c_str(), nullptr);
    file_ = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    SetEvent(opened_);
    for (;;) Sleep(20);
  }
  bool WaitOpened() const { return WaitForSingleObject(opened_, 10000) == WAIT_OBJECT_0 && file_ != INVALID_HANDLE_VALUE; }

 private:
  std::wstring path_;
  HANDLE opened_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

std::wstring g_stubborn_path;
bool g_stubborn_opened = false;

bool StartStubbornWorker(sdk::core::TXCore* core) {
  auto worker = std::make_shared<StubbornWorker>(g_stubborn_path);
  core->GetWorkers().Register(L"Stubborn", worker);
  g_stubborn_opened = core->GetWorkers().Start(L"Stubborn") && worker->WaitOpened();
  return true;
}

}  // namespace

// A worker killed on its stop time-out while it holds one of the core's files open: the core
// closes what it owns in the folder before the delete, so nothing of the tree is left.
TEST_F(UninstallTest, AWorkerKilledHoldingACoreFileLeavesNoTreeBehind) {
  sdk::core::CoreTestHooks hooks;
  hooks.before_announce = &StartStubbornWorker;
  sdk::core::SetCoreHooksForTesting(&hooks);
  const std::wstring beside_copy =
      utils::FormatString(L"scheduler.%lx-ffff.tmp", static_cast<unsigned long>(GetCurrentProcessId()));
  for (const std::wstring& relative : {beside_copy, std::wstring(L"Debug\\Stubborn_debug.log"),
                                       std::wstring(L"reports\\report.json"), std::wstring(L"config.ini")}) {
    SCOPED_TRACE(testing::Message() << utils::WideToUtf8(relative));
    ScratchDirectory directory(L"tx-uninstall-killed");
    ASSERT_TRUE(exports_test::MakeInstallation(directory, program_name_));
    g_stubborn_path = directory.Join(relative);
    g_stubborn_opened = false;

    EXPECT_EQ(Uninstall(Acp(directory.Path()).c_str(), "exe"), TRUE);

    EXPECT_TRUE(g_stubborn_opened);
    std::wstring left;
    for (const std::wstring& name : txtest::FolderEntries(directory.Path())) left += name + L" ";
    EXPECT_FALSE(exports_test::PathExists(directory.Path())) << utils::WideToUtf8(left);
    files_test::RemovePendingRenames(directory.Path().substr(directory.Path().find_last_of(L'\\') + 1));
  }
  EXPECT_FALSE(utils::debug::Debug::Instance().IsWriterRunning());
}

// A spelling either reaches the folder it names and deletes it, or is refused with 87 before
// anything is written anywhere (no log folder, reports or scheduler file, no start-up change).
TEST_F(UninstallTest, EverySpellingReachesItsFolderOrIsRefusedBeforeAnythingIsWritten) {
  enum Outcome { kDeleted, kRefused };
  struct Case {
    const char* form;
    std::wstring (*spell)(const std::wstring& parent, const std::wstring& name);
    Outcome outcome;
  } cases[] = {
      {"trailing blank", [](const std::wstring& p, const std::wstring& n) { return p + L"\\" + n + L" "; }, kDeleted},
      {"trailing dot and blank", [](const std::wstring& p, const std::wstring& n) { return p + L"\\" + n + L". ."; },
       kDeleted},
      {"trailing separator", [](const std::wstring& p, const std::wstring& n) { return p + L"\\" + n + L"\\"; },
       kDeleted},
      {"literal", [](const std::wstring& p, const std::wstring& n) { return L"\\\\?\\" + p + L"\\" + n; }, kDeleted},
      {"literal with a trailing dot",
       [](const std::wstring& p, const std::wstring& n) { return L"\\\\?\\" + p + L"\\" + n + L"."; }, kRefused},
      {"literal through ..",
       [](const std::wstring& p, const std::wstring& n) { return L"\\\\?\\" + p + L"\\y\\..\\" + n; }, kRefused},
      {"device path climbing over its drive",
       [](const std::wstring& p, const std::wstring& n) { return L"\\\\.\\" + p.substr(0, 2) + L"\\..\\" + p + L"\\" + n; },
       kDeleted},
  };
  ScratchDirectory beside(L"tx-uninstall-beside");
  ASSERT_TRUE(exports_test::WriteBytes(beside.Join(L"sentinel.txt"), "outside"));
  for (const Case& item : cases) {
    SCOPED_TRACE(item.form);
    ScratchDirectory directory(L"tx-uninstall-spelling");
    ASSERT_TRUE(exports_test::MakeInstallation(directory, program_name_));
    ASSERT_TRUE(SetRunValue(program_name_));
    const size_t separator = directory.Path().find_last_of(L'\\');
    const std::wstring parent = directory.Path().substr(0, separator);
    const std::wstring name = directory.Path().substr(separator + 1);
    const std::wstring spelling = item.spell(parent, name);

    SetLastError(0);
    const BOOL answer = Uninstall(Acp(spelling).c_str(), "exe");
    const DWORD error = GetLastError();

    if (item.outcome == kDeleted) {
      EXPECT_EQ(answer, TRUE) << utils::WideToUtf8(spelling);
      std::wstring left;
      for (const std::wstring& entry : txtest::FolderEntries(directory.Path())) left += entry + L" ";
      EXPECT_FALSE(exports_test::PathExists(directory.Path())) << utils::WideToUtf8(spelling) << ", left: "
                                                               << utils::WideToUtf8(left);
      EXPECT_FALSE(HasRunValue(program_name_));
    } else {
      EXPECT_EQ(answer, FALSE) << utils::WideToUtf8(spelling);
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
      std::vector<std::wstring> entries = txtest::FolderEntries(directory.Path());
      std::sort(entries.begin(), entries.end());
      EXPECT_EQ(entries, (std::vector<std::wstring>{L"config.ini", L"engine", L"tarvex.exe"}))
          << utils::WideToUtf8(spelling);
      EXPECT_TRUE(HasRunValue(program_name_));
    }
    // Nothing was made on the way there either.
    EXPECT_FALSE(exports_test::PathExists(parent + L"\\y"));
    EXPECT_FALSE(exports_test::PathExists(L"\\\\?\\" + directory.Path() + L"."));
    EXPECT_EQ(exports_test::ReadBytes(beside.Join(L"sentinel.txt")), "outside");
    EXPECT_FALSE(utils::debug::Debug::Instance().IsWriterRunning());
  }
}
