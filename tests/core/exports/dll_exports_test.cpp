// The real tarvexdll.dll, loaded from the test's folder and called by export name, as the
// installer calls it.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "tests/core/exports/exports_test_support.h"

using exports_test::Acp;
using exports_test::Child;
using exports_test::ProgramCopy;
using exports_test::ScratchDirectory;

namespace {

using InitReplaceFunction = BOOL(WINAPI*)(const char*, char*, DWORD);
using TwoTextFunction = BOOL(WINAPI*)(const char*, const char*);
using OneTextFunction = BOOL(WINAPI*)(const char*);
using NoArgumentFunction = BOOL(WINAPI*)();

const wchar_t kRtpService[] = L"txrtservice";

bool IsServiceInstalled(const wchar_t* name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return true;
  SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
  const bool installed = service != nullptr || GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return installed;
}

bool IsExplorerRunning() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found; more = Process32NextW(snapshot, &entry)) {
    found = lstrcmpiW(entry.szExeFile, L"explorer.exe") == 0;
  }
  CloseHandle(snapshot);
  return found;
}

class DllExportsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dll_ = LoadLibraryW((exports_test::ProgramFolder() + L"\\tarvexdll.dll").c_str());
  }
  static void TearDownTestSuite() {
    if (dll_ != nullptr) FreeLibrary(dll_);
    dll_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(dll_, nullptr) << "tarvexdll.dll did not load"; }

  template <typename Function>
  static Function Export(const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(dll_, name)));
  }

  static HMODULE dll_;
};

HMODULE DllExportsTest::dll_ = nullptr;

}  // namespace

TEST_F(DllExportsTest, ExportsCarryPlainNamesOnly) {
  for (const char* name : {"InitReplace", "BeforeReplace", "AfterReplace", "StartRTP", "UninstallRTP", "StopRTP",
                           "StopRunning", "Uninstall"}) {
    EXPECT_NE(GetProcAddress(dll_, name), nullptr) << name;
  }
  for (const char* decorated : {"Uninstall@8", "_Uninstall@8", "InitReplace@12", "StopRTP@0"}) {
    EXPECT_EQ(GetProcAddress(dll_, decorated), nullptr) << decorated;
  }
}

TEST_F(DllExportsTest, InitReplaceOnAHeldFileAnswersTrueWithATerminatedList) {
  auto init_replace = Export<InitReplaceFunction>("InitReplace");
  auto after_replace = Export<NoArgumentFunction>("AfterReplace");
  ASSERT_TRUE(init_replace && after_replace);
  ScratchDirectory folder(L"tx-export-replace");
  ASSERT_TRUE(folder.Created());
  const std::wstring path = folder.Join(L"held.dll");
  HANDLE held = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  char buffer[512];
  std::memset(buffer, 'x', sizeof(buffer));
  EXPECT_EQ(init_replace(Acp(path).c_str(), buffer, sizeof(buffer)), TRUE);
  // Zeroed first; a holder list, when the Restart Manager gives one, is terminated inside.
  const std::string text(buffer, strnlen(buffer, sizeof(buffer)));
  EXPECT_LT(text.size(), sizeof(buffer));
  if (!text.empty()) {
    EXPECT_EQ(text.rfind("PID: ", 0), 0u) << text;
  }
  EXPECT_EQ(init_replace(nullptr, nullptr, 0), TRUE);
  CloseHandle(held);

  // Ends the session; with Explorer running it starts nothing.
  if (IsExplorerRunning()) {
    EXPECT_EQ(after_replace(), TRUE);
  }
}

TEST_F(DllExportsTest, StopRtpWithoutTheServiceAnswersTrueAtOnce) {
  if (IsServiceInstalled(kRtpService)) GTEST_SKIP() << "a txrtservice is installed here";
  auto stop_rtp = Export<NoArgumentFunction>("StopRTP");
  ASSERT_TRUE(stop_rtp);
  const ULONGLONG start = GetTickCount64();
  EXPECT_EQ(stop_rtp(), TRUE);
  EXPECT_LT(GetTickCount64() - start, 5000u);  // no polling without a service (generous bound)
}

TEST_F(DllExportsTest, StopRunningClosesOrKillsOnlyTheNamedProcesses) {
  auto stop_running = Export<TwoTextFunction>("StopRunning");
  ASSERT_TRUE(stop_running);
  EXPECT_EQ(stop_running("", ""), TRUE);
  EXPECT_EQ(stop_running(nullptr, nullptr), TRUE);

  ScratchDirectory folder(L"tx-export-stop");
  ASSERT_TRUE(folder.Created());
  ProgramCopy polite(L"txchild.exe", folder, exports_test::UniqueTag(L"txpolite") + L".exe");
  ProgramCopy stubborn(L"txchild.exe", folder, exports_test::UniqueTag(L"txstubborn") + L".exe");
  ProgramCopy bystander(L"txchild.exe", folder, exports_test::UniqueTag(L"txbystander") + L".exe");
  ASSERT_TRUE(polite.Copied() && stubborn.Copied() && bystander.Copied());
  Child closes(polite.Path(), L"--life 60000 --window close");
  Child ignores(stubborn.Path(), L"--life 60000 --window ignore");
  Child untouched(bystander.Path(), L"--life 60000 --window close");
  ASSERT_TRUE(closes.Started() && ignores.Started() && untouched.Started());
  ASSERT_NE(closes.WaitForWindow(20000), nullptr);
  ASSERT_NE(ignores.WaitForWindow(20000), nullptr);
  ASSERT_NE(untouched.WaitForWindow(20000), nullptr);

  // Names compare without regard to case.
  std::string first = Acp(polite.ImageName());
  for (char& c : first) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(stop_running(first.c_str(), Acp(stubborn.ImageName()).c_str()), TRUE);

  ASSERT_TRUE(closes.WaitForExit(5000));
  ASSERT_TRUE(ignores.WaitForExit(5000));
  // The polite one closed its window itself (0x100 | the close messages it saw); the stubborn one
  // was killed (TerminateProcess gives 0); the other one was not touched.
  EXPECT_NE(closes.ExitCode() & 0x100, 0u) << closes.ExitCode();
  EXPECT_EQ(ignores.ExitCode(), 0u);
  EXPECT_TRUE(untouched.Running());
}

TEST_F(DllExportsTest, StartAndUninstallRtpRunTheExecutableToItsEnd) {
  auto start_rtp = Export<TwoTextFunction>("StartRTP");
  auto uninstall_rtp = Export<OneTextFunction>("UninstallRTP");
  ASSERT_TRUE(start_rtp && uninstall_rtp);
  ScratchDirectory folder(L"tx-export-rtp");
  ASSERT_TRUE(folder.Created());
  ProgramCopy standin(L"txrtp_standin.exe", folder, L"txrtp_standin.exe");
  ASSERT_TRUE(standin.Copied());

  // The record is there when the call returns: the call waited for the program.
  EXPECT_EQ(start_rtp(Acp(standin.Path()).c_str(), "-install -quiet"), TRUE);
  EXPECT_EQ(standin.Calls(), L"-install -quiet\n");
  EXPECT_EQ(uninstall_rtp(Acp(standin.Path()).c_str()), TRUE);
  EXPECT_EQ(standin.Calls(), L"-install -quiet\n-uninstall\n");

  // Nothing to run: still TRUE, nothing runs.
  EXPECT_EQ(start_rtp(nullptr, "-install"), TRUE);
  EXPECT_EQ(start_rtp("", nullptr), TRUE);
  EXPECT_EQ(start_rtp(Acp(folder.Join(L"missing.exe")).c_str(), "-install"), TRUE);
  EXPECT_EQ(uninstall_rtp(nullptr), TRUE);
  EXPECT_EQ(standin.Calls(), L"-install -quiet\n-uninstall\n");

  // A program under another extension, a folder named like a program, device names: the shell
  // would open them as documents or devices and the call would wait without end.
  ProgramCopy document(L"txrtp_standin.exe", folder, L"txrtp_standin.txt");
  ASSERT_TRUE(document.Copied());
  ASSERT_TRUE(CreateDirectoryW(folder.Join(L"folder.exe").c_str(), nullptr));
  const std::vector<std::wstring> names_no_file = {
      document.Path(), folder.Join(L"folder.exe"), L"NUL", L"nul", L"C:\\x\\CON", folder.Join(L"CON"),
      folder.Join(L"nul.exe"), folder.Join(L"com1.exe"), L"\\\\.\\NUL", L"\\\\?\\GLOBALROOT\\??\\" + standin.Path(),
      L"\\??\\" + standin.Path(), standin.Path() + L"\\", L"\\\\.\\pipe\\tx_no_pipe.exe",
  };
  for (const std::wstring& name : names_no_file) {
    EXPECT_EQ(start_rtp(Acp(name).c_str(), "-install"), TRUE) << Acp(name);
    EXPECT_EQ(uninstall_rtp(Acp(name).c_str()), TRUE) << Acp(name);
  }
  EXPECT_EQ(document.Calls(), L"");
  EXPECT_EQ(standin.Calls(), L"-install -quiet\n-uninstall\n");

  // A program file given with the long-path prefix, or with its extension in capitals, runs.
  ProgramCopy upper(L"txrtp_standin.exe", folder, L"TXRTP_UPPER.EXE");
  ASSERT_TRUE(upper.Copied());
  EXPECT_EQ(start_rtp(Acp(L"\\\\?\\" + standin.Path()).c_str(), "-install"), TRUE);
  EXPECT_EQ(standin.Calls(), L"-install -quiet\n-uninstall\n-install\n");
  EXPECT_EQ(uninstall_rtp(Acp(upper.Path()).c_str()), TRUE);
  EXPECT_EQ(upper.Calls(), L"-uninstall\n");
}

// A text pointer that cannot be read is taken as a null one: nothing crashes, every export gives
// the answer it gives for a null text.
TEST_F(DllExportsTest, UnreadableTextsCountAsNull) {
  auto init_replace = Export<InitReplaceFunction>("InitReplace");
  auto start_rtp = Export<TwoTextFunction>("StartRTP");
  auto uninstall_rtp = Export<OneTextFunction>("UninstallRTP");
  auto stop_running = Export<TwoTextFunction>("StopRunning");
  auto uninstall = Export<TwoTextFunction>("Uninstall");
  ASSERT_TRUE(init_replace && start_rtp && uninstall_rtp && stop_running && uninstall);
  ScratchDirectory folder(L"tx-export-unreadable");
  ASSERT_TRUE(folder.Created());
  ProgramCopy standin(L"txrtp_standin.exe", folder, L"txrtp_standin.exe");
  ASSERT_TRUE(standin.Copied());

  // A text that runs up to a page that cannot be read, without a terminator.
  char* region = static_cast<char*>(VirtualAlloc(nullptr, 2 * 4096, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(region, nullptr);
  ASSERT_NE(VirtualAlloc(region, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
  memset(region, 'a', 4096);
  const char* running_off = region + 4096 - 16;
  const std::vector<const char*> unreadable = {reinterpret_cast<const char*>(1), running_off, region + 4096};

  for (const char* text : unreadable) {
    char buffer[64];
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_EQ(init_replace(text, buffer, sizeof(buffer)), TRUE);
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(sizeof(buffer), '\0'));
    EXPECT_EQ(start_rtp(text, "-install"), TRUE);
    EXPECT_EQ(uninstall_rtp(text), TRUE);
    EXPECT_EQ(stop_running(text, text), TRUE);
    SetLastError(0);
    EXPECT_EQ(uninstall(text, text), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Unreadable parameters are no parameters.
    EXPECT_EQ(start_rtp(Acp(standin.Path()).c_str(), text), TRUE);
  }
  EXPECT_EQ(standin.Calls(), L"\n\n\n");
  // Up to the page's end with a terminator just before it: read whole.
  region[4095] = '\0';
  EXPECT_EQ(start_rtp(Acp(standin.Path()).c_str(), region + 4096 - 8), TRUE);
  EXPECT_EQ(standin.Calls(), L"\n\n\naaaaaaa\n");
  VirtualFree(region, 0, MEM_RELEASE);
}

TEST_F(DllExportsTest, UninstallDeletesTheInstallationDirectory) {
  auto uninstall = Export<TwoTextFunction>("Uninstall");
  ASSERT_TRUE(uninstall);
  ScratchDirectory directory(L"tx-export-uninstall");
  ASSERT_TRUE(exports_test::MakeInstallation(directory, exports_test::UniqueTag(L"TxExportUninstall")));

  EXPECT_EQ(uninstall(Acp(directory.Path()).c_str(), "exe;;dll"), TRUE);
  EXPECT_FALSE(exports_test::PathExists(directory.Path()));
}

TEST_F(DllExportsTest, UninstallRefusesADirectoryTheTreeDeleteWouldRefuse) {
  auto uninstall = Export<TwoTextFunction>("Uninstall");
  ASSERT_TRUE(uninstall);
  wchar_t current[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, current);
  const std::wstring stray_log = std::wstring(current) + L"\\Debug";
  const bool stray_before = exports_test::PathExists(stray_log);

  for (const char* refused : {static_cast<const char*>(nullptr), "", "relative\\folder"}) {
    SetLastError(0);
    EXPECT_EQ(uninstall(refused, "exe"), FALSE) << (refused ? refused : "(null)");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << (refused ? refused : "(null)");
  }
  // Device-namespace spellings of an installation of the test's own: refused before the core
  // comes up, so nothing is written into it and nothing is deleted.
  ScratchDirectory directory(L"tx-export-refused");
  ASSERT_TRUE(exports_test::MakeInstallation(directory, exports_test::UniqueTag(L"TxExportRefused")));
  const std::wstring tail = directory.Path().substr(3);
  for (const std::wstring& refused :
       {L"\\\\?\\GLOBALROOT\\??\\" + directory.Path(), L"\\\\.\\GLOBALROOT\\Device\\HarddiskVolume1\\" + tail,
        L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\" + tail, L"\\??\\" + directory.Path()}) {
    SetLastError(0);
    EXPECT_EQ(uninstall(Acp(refused).c_str(), "exe"), FALSE) << Acp(refused);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << Acp(refused);
  }
  EXPECT_TRUE(exports_test::PathExists(directory.Join(L"engine\\rules.bin")));
  EXPECT_EQ(txtest::FolderEntries(directory.Path()).size(), 3u);  // config.ini, engine, tarvex.exe
  EXPECT_EQ(exports_test::PathExists(stray_log), stray_before);
  EXPECT_FALSE(exports_test::PathExists(L"C:\\reports"));
  EXPECT_FALSE(exports_test::PathExists(L"C:\\Debug"));
}
