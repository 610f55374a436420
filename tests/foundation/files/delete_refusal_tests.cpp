// The delete target as the system resolves it: one normalisation of the caller's text, then the
// refusal of what it leads to. Spellings that name the system's own folders go to the checks only.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "foundation/files/delete_refusal.h"
#include "foundation/files/tree_delete.h"

namespace {

using namespace utils::filesystem;

std::wstring WindowsFolder() {
  wchar_t buffer[MAX_PATH] = {};
  UINT length = GetWindowsDirectoryW(buffer, MAX_PATH);
  return length > 0 && length < MAX_PATH ? buffer : L"";
}

std::wstring ComputerName() {
  wchar_t buffer[256] = {};
  DWORD size = 256;
  return GetComputerNameExW(ComputerNameNetBIOS, buffer, &size) ? buffer : L"";
}

struct NormalizeRow {
  std::wstring text;
  std::wstring expected;  // empty: refused
};

TEST(DeleteTargetText, IsNormalisedAsTheSystemResolvesIt) {
  const std::vector<NormalizeRow> rows = {
      // Trailing blanks and dots go, as the system drops them.
      {L"C:\\x\\inst ", L"C:\\x\\inst"},
      {L"C:\\x\\inst. .", L"C:\\x\\inst"},
      {L"C:\\x\\inst\\", L"C:\\x\\inst"},
      {L"c:/x/inst", L"c:\\x\\inst"},
      // ".." resolved over the device prefix, as the system does.
      {L"\\\\.\\C:\\..\\C:\\x\\inst", L"C:\\x\\inst"},
      {L"\\\\.\\UNC\\..\\C:\\x\\inst", L"C:\\x\\inst"},
      {L"\\\\.\\C:\\x\\inst.", L"C:\\x\\inst"},
      // "\\?\" is taken as written.
      {L"\\\\?\\C:\\x\\inst", L"C:\\x\\inst"},
      {L"\\\\?\\UNC\\server\\share\\x", L"\\\\server\\share\\x"},
      {L"\\\\?\\C:\\x\\inst.", L""},
      {L"\\\\?\\C:\\x\\inst ", L""},
      {L"\\\\?\\C:\\x\\y\\..\\inst", L""},
      {L"\\\\?\\C:\\x\\.\\inst", L""},
      {L"\\\\?\\C:\\x\\\\inst", L""},
      {L"\\\\?\\C:\\x/inst", L""},
      // Stream parts name the folder itself or a stream of it.
      {L"C:\\x\\inst::$INDEX_ALLOCATION", L""},
      {L"C:\\x\\inst:$I30:$INDEX_ALLOCATION", L""},
      {L"C:\\x\\inst:stream", L""},
      {L"\\\\?\\C:\\x\\inst::$INDEX_ALLOCATION", L""},
      {L"\\\\server\\share:x\\y", L""},
      // Relative texts, devices, other namespaces, wildcards.
      {L"x\\inst", L""},
      {L"C:x", L""},
      {L"\\x", L""},
      {L"C:\\x\\CON", L""},
      {L"C:\\x\\nul.txt", L""},
      {L"\\\\.\\C:\\..\\..\\GLOBALROOT\\x", L""},
      {L"\\\\.\\C:\\x\\..\\..\\..\\GLOBALROOT", L""},
      {L"C:\\x\\*", L""},
      {L"C:\\x\\a?b", L""},
      {L"\\\\.\\pipe\\x", L""},
      {std::wstring(L"C:\\x\0y", 6), L""},
      {L"", L""},
  };
  for (const NormalizeRow& row : rows) {
    std::wstring normalized = L"untouched";
    DWORD error = 0;
    const bool accepted = NormalizeDeletePath(row.text, &normalized, &error);
    if (row.expected.empty()) {
      EXPECT_FALSE(accepted) << "accepted: [" << row.text << "] as [" << normalized << "]";
      EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error) << row.text;
    } else {
      EXPECT_TRUE(accepted) << "refused: [" << row.text << "]";
      EXPECT_EQ(row.expected, normalized) << row.text;
    }
  }
}

// Only the checks see these: a wrong answer fails the test and deletes nothing.
TEST(DeleteTargetText, SpellingsThatLeadIntoProtectedFoldersAreRefused) {
  const std::wstring windows = WindowsFolder();
  ASSERT_EQ(windows.substr(0, 3), L"C:\\");
  const std::wstring tail = windows.substr(3);  // "windows"
  wchar_t program_data[MAX_PATH] = {};
  ASSERT_NE(0u, ExpandEnvironmentStringsW(L"%ProgramData%", program_data, MAX_PATH));
  const std::wstring computer = ComputerName();

  std::vector<std::wstring> rows = {
      L"\\\\.\\C:\\..\\C:\\" + tail + L"\\Temp\\tx_never_created",
      L"\\\\.\\UNC\\..\\C:\\" + tail + L"\\Temp\\tx_never_created",
      L"\\\\.\\C:\\..\\C:\\",
      L"\\\\.\\C:\\..\\C:\\users",
      L"\\\\.\\C:\\..\\C:\\" + tail,
      L"\\\\.\\C:\\x\\..\\..\\C:\\" + tail + L"\\System32",
      windows + L"::$INDEX_ALLOCATION",
      windows + L":$I30:$INDEX_ALLOCATION",
      std::wstring(program_data) + L"::$INDEX_ALLOCATION",
      windows + L":stream",
      L"\\\\localhost\\C$\\" + tail,
      L"\\\\localhost\\c$\\" + tail + L"\\Temp\\tx_never_created",
      L"\\\\LOCALHOST.\\C$\\" + tail,
      L"\\\\127.0.0.1\\c$\\" + tail,
      L"\\\\127.1.2.3\\C$\\" + tail + L"\\System32",
      L"\\\\[::1]\\C$\\" + tail,
      L"\\\\?\\UNC\\localhost\\C$\\" + tail,
      L"\\\\.\\UNC\\127.0.0.1\\C$\\" + tail,
      L"\\\\localhost\\C$",
      L"\\\\localhost\\C$\\",
      L"\\\\localhost\\C$\\users",
      windows + L" ",
      windows + L".",
      windows + L"\\Temp\\..\\.",
  };
  if (!computer.empty()) {
    rows.push_back(L"\\\\" + computer + L"\\C$\\" + tail);
    rows.push_back(L"\\\\" + computer + L"\\c$\\" + tail + L"\\Temp\\tx_never_created");
  }
  for (const std::wstring& row : rows) {
    EXPECT_TRUE(IsRefusedTreePath(row)) << "not refused: [" << row << "]";
    std::wstring normalized;
    DWORD error = 0;
    if (NormalizeDeletePath(row, &normalized, &error)) {
      EXPECT_TRUE(IsRefusedDeleteTarget(normalized, &error)) << "not refused: [" << row << "] as [" << normalized << "]";
      EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error) << row;
    }
  }
  // A share of another machine is not this machine's drive.
  std::wstring normalized;
  ASSERT_TRUE(NormalizeDeletePath(L"\\\\tx-elsewhere\\C$\\Tarvex", &normalized));
  EXPECT_FALSE(IsRefusedDeleteTarget(normalized));
}

}  // namespace
