#include "system/process/image_path.h"

#include <gtest/gtest.h>
#include <psapi.h>

#include <atomic>
#include <string>
#include <vector>

#include "foundation/text/wide_text.h"

namespace {

using utils::EqualsNoCase;
using namespace utils::system;

std::wstring OwnModulePath() {
  std::vector<wchar_t> buffer(32768, L'\0');
  DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  return std::wstring(buffer.data(), length);
}

std::wstring FileNameOf(const std::wstring& path) {
  size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::atomic<int> g_translations{0};
std::wstring FakeTranslate(const std::wstring& path) {
  ++g_translations;
  const std::wstring device = L"\\Device\\HarddiskVolume2";
  if (utils::StartsWithNoCase(path, device + L"\\")) return L"C:" + path.substr(device.size());
  return path;
}

TEST(NtPathToDosPath, ReplacesOnlyTheLeadingPrefix) {
  const std::wstring windows = L"C:\\WINDOWS";
  const std::wstring system = L"C:\\WINDOWS\\system32";
  struct Case {
    const wchar_t* path;
    const wchar_t* expected;
  } cases[] = {
      {L"", L""},
      {L"\\??\\C:\\Windows\\x.exe", L"C:\\Windows\\x.exe"},
      {L"\\??\\c:\\dir\\??\\x.exe", L"c:\\dir\\??\\x.exe"},
      {L"\\\\??\\C:\\x.exe", L"C:\\x.exe"},
      {L"\\SystemRoot\\System32\\drivers\\x.sys", L"C:\\WINDOWS\\System32\\drivers\\x.sys"},
      {L"\\systemroot\\a\\SystemRoot\\b.sys", L"C:\\WINDOWS\\a\\SystemRoot\\b.sys"},
      {L"System32\\x.exe", L"C:\\WINDOWS\\system32\\x.exe"},
      {L"system32\\drivers\\System32\\y.sys", L"C:\\WINDOWS\\system32\\drivers\\System32\\y.sys"},
      {L"\\Windows\\a\\Windows\\b.exe", L"C:\\WINDOWS\\a\\Windows\\b.exe"},
      {L"\\??\\UNC\\server\\share\\x.exe", L"\\\\server\\share\\x.exe"},
      {L"\\??\\unc\\server\\share\\x.exe", L"\\\\server\\share\\x.exe"},
      {L"\\Device\\HarddiskVolume2\\dir\\x.exe", L"C:\\dir\\x.exe"},
      {L"\\Device\\HarddiskVolume9\\x.exe", L"\\Device\\HarddiskVolume9\\x.exe"},
      {L"C:\\plain\\x.exe", L"C:\\plain\\x.exe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NtPathToDosPath(c.path, windows, system, &FakeTranslate), c.expected) << c.path;
  }
}

TEST(NtPathToDosPath, LeavesDrivePathsAndNetworkPathsToThemselves) {
  g_translations = 0;
  EXPECT_EQ(NtPathToDosPath(L"C:\\x.exe", L"C:\\W", L"C:\\W\\S", &FakeTranslate), L"C:\\x.exe");
  EXPECT_EQ(NtPathToDosPath(L"\\\\server\\share\\x.exe", L"C:\\W", L"C:\\W\\S", &FakeTranslate),
            L"\\\\server\\share\\x.exe");
  EXPECT_EQ(g_translations.load(), 0);
}

TEST(NtPathToDosPath, UsesThisMachinesFolders) {
  wchar_t windows[MAX_PATH] = {};
  ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  wchar_t system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  EXPECT_TRUE(EqualsNoCase(NtPathToDosPath(L"\\SystemRoot\\System32\\drivers\\x.sys"),
                           std::wstring(windows) + L"\\System32\\drivers\\x.sys"));
  EXPECT_TRUE(EqualsNoCase(NtPathToDosPath(L"System32\\x.exe"), std::wstring(system) + L"\\x.exe"));
  EXPECT_EQ(NtPathToDosPath(L"\\??\\C:\\Windows\\x.exe"), L"C:\\Windows\\x.exe");
  EXPECT_EQ(NtPathToDosPath(L""), L"");
}

TEST(NtPathToDosPath, TurnsTheDeviceFormOfOurImageIntoItsPath) {
  std::vector<wchar_t> buffer(MAX_PATH + 1, L'\0');
  ASSERT_GT(GetProcessImageFileNameW(GetCurrentProcess(), buffer.data(), MAX_PATH), 0u);
  EXPECT_TRUE(EqualsNoCase(NtPathToDosPath(buffer.data()), OwnModulePath())) << buffer.data();
}

TEST(UnicodeStringText, TakesLengthOrMaximumLength) {
  const wchar_t text[] = L"abcdef\0gh";
  struct Case {
    uint16_t length;
    uint16_t maximum;
    size_t available;
    const wchar_t* expected;
  } cases[] = {
      {4, 12, 18, L"ab"},        // Length bytes
      {0, 6, 18, L"abc"},        // Length 0: MaximumLength bytes
      {14, 8, 18, L"abcd"},      // Length above MaximumLength: MaximumLength bytes
      {0, 1, 18, L""},           // less than one character
      {12, 12, 4, L"ab"},        // never past what is there
      {18, 18, 18, L"abcdef"},   // up to a NUL
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnicodeStringText(text, c.length, c.maximum, c.available), c.expected)
        << c.length << "/" << c.maximum << "/" << c.available;
  }
  EXPECT_EQ(UnicodeStringText(nullptr, 4, 4, 4), L"");
}

TEST(GetProcessImagePath, FindsOurOwnImage) {
  const std::wstring expected = OwnModulePath();
  DWORD error = 0;
  EXPECT_TRUE(EqualsNoCase(GetProcessImagePath(GetCurrentProcessId(), &error, false), expected));
  EXPECT_TRUE(EqualsNoCase(GetProcessImagePath(GetCurrentProcessId(), &error, true), expected));
  EXPECT_TRUE(EqualsNoCase(GetProcessBaseName(GetCurrentProcessId(), &error), FileNameOf(expected)));
}

TEST(GetProcessImagePath, FindsAChildsImage) {
  const std::wstring own = OwnModulePath();
  const std::wstring child = own.substr(0, own.size() - FileNameOf(own).size()) + L"txchild.exe";
  std::wstring command = L"\"" + child + L"\" --sleep 30000 --life 60000";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessW(child.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                             &process));
  // Let the loader map the image before its modules are asked for.
  WaitForInputIdle(process.hProcess, 2000);
  Sleep(200);
  DWORD error = 0;
  ProcessInfo record(static_cast<int32_t>(process.dwProcessId));
  EXPECT_TRUE(EqualsNoCase(GetProcessInfoPath(record), child));
  EXPECT_TRUE(EqualsNoCase(record.path, child));
  EXPECT_TRUE(EqualsNoCase(GetProcessBaseName(process.dwProcessId, &error), L"txchild.exe"));
  TerminateProcess(process.hProcess, 0);
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

// Explorer runs as a 64-bit process, whose modules this 32-bit process cannot read: its name
// comes through the image path instead.
TEST(GetProcessImagePath, ResolvesA64BitProcess) {
  ProcessList found = FindProcessesByName({L"explorer.exe"});
  if (found.empty() || !IsProcess64BitById(static_cast<DWORD>(found.front().process_id))) {
    GTEST_SKIP() << "no 64-bit explorer.exe running";
  }
  ProcessInfo record(found.front().process_id);
  EXPECT_TRUE(EqualsNoCase(GetProcessInfoName(record), L"explorer.exe"));
  const std::wstring path = GetProcessInfoPath(record);
  EXPECT_TRUE(EqualsNoCase(FileNameOf(path), L"explorer.exe")) << path;
  EXPECT_EQ(path.find(L":\\"), 1u) << path;
}

// An identifier that no running process has: every method that opens the process fails.
DWORD UnusedProcessId() {
  ProcessList list = ListProcesses();
  for (DWORD candidate = 0x7FFFFF00; candidate > 0x7FFF0000; candidate -= 4) {
    bool used = false;
    for (const ProcessInfo& record : list) used = used || static_cast<DWORD>(record.process_id) == candidate;
    if (!used) return candidate;
  }
  return 0x7FFFFFFC;
}

DWORD g_fake_process = 0;
std::atomic<int> g_fake_calls{0};
const wchar_t kFakeImage[] = L"\\??\\C:\\protected\\guarded.exe";

// SystemProcessIdInformation as Windows answers it: the size first, then the name.
LONG NTAPI FakeSystemInformation(ULONG information_class, void* information, ULONG length, ULONG*) {
  ++g_fake_calls;
  struct Record {
    HANDLE process_id;
    USHORT length;
    USHORT maximum_length;
    wchar_t* buffer;
  };
  if (information_class != 88 || length != sizeof(Record)) return static_cast<LONG>(0xC0000003);
  Record* record = static_cast<Record*>(information);
  if (reinterpret_cast<ULONG_PTR>(record->process_id) != g_fake_process) return static_cast<LONG>(0xC000000B);
  const USHORT bytes = static_cast<USHORT>(wcslen(kFakeImage) * sizeof(wchar_t));
  if (record->buffer == nullptr || record->maximum_length < bytes) {
    record->maximum_length = bytes;
    return static_cast<LONG>(0xC0000004);
  }
  memcpy(record->buffer, kFakeImage, bytes);
  record->length = bytes;
  return 0;
}

TEST(GetProcessImagePath, ReachesAProcessThatRefusesEveryOpenThroughTheSystemList) {
  g_fake_process = UnusedProcessId();
  g_fake_calls = 0;
  SetSystemInformationQueryForTesting(&FakeSystemInformation);
  DWORD error = 0;
  const std::wstring path = GetProcessImagePath(g_fake_process, &error, false);
  SetSystemInformationQueryForTesting(nullptr);
  EXPECT_EQ(path, L"C:\\protected\\guarded.exe");
  EXPECT_EQ(g_fake_calls.load(), 2);
}

TEST(GetProcessImagePath, AFailedQueryLeavesTheLastMethodsError) {
  ProcessInfo record(static_cast<int32_t>(UnusedProcessId()));
  EXPECT_EQ(GetProcessInfoPath(record), L"");
  EXPECT_NE(record.last_error, 0u);
  EXPECT_EQ(GetProcessInfoName(record), L"");
  EXPECT_EQ(record.last_error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(GetProcessInfoName, KeepsTheSnapshotNameUnlessRefreshed) {
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  wcscpy(entry.szExeFile, L"from-snapshot.exe");
  entry.th32ProcessID = GetCurrentProcessId();
  ProcessInfo record(&entry);
  EXPECT_EQ(GetProcessInfoName(record), L"from-snapshot.exe");
  EXPECT_EQ(record.last_error, 0u);
  EXPECT_TRUE(EqualsNoCase(GetProcessInfoName(record, true), FileNameOf(OwnModulePath())));
}

}  // namespace
