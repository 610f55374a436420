// The paths a tree delete refuses. Run against a scratch tree that is the current directory, so a
// relative or drive-relative text would name real content, with sentinels outside the tree that
// must survive. A row is only handed to the delete once the refusal test said no, so a wrong
// answer fails the test instead of deleting the system.

#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>
#include <userenv.h>

#include <string>
#include <vector>

#include "foundation/files/file_functions.h"
#include "foundation/files/tree_delete.h"
#include "foundation/text/wide_text.h"
#include "tests/support/test_files.h"

namespace {

using namespace utils::filesystem;

std::wstring Query(UINT (WINAPI *query)(LPWSTR, UINT)) {
  wchar_t buffer[MAX_PATH] = {};
  UINT length = query(buffer, MAX_PATH);
  return length > 0 && length < MAX_PATH ? buffer : L"";
}

std::wstring Folder(int csidl) {
  wchar_t buffer[MAX_PATH] = {};
  return SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, 0, buffer)) ? buffer : L"";
}

std::wstring ShortName(const std::wstring& path) {
  wchar_t buffer[MAX_PATH] = {};
  DWORD length = GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
  return length > 0 && length < MAX_PATH ? buffer : L"";
}

TEST(RefusedTreePaths, RootsSystemFoldersAndRelativeTextsAreRefusedAndNothingIsDeleted) {
  txtest::ScratchFolder scratch(L"refused");
  ASSERT_TRUE(scratch.MakeFile(L"sentinel.txt", "outside"));
  ASSERT_TRUE(scratch.MakeDir(L"tree"));
  ASSERT_TRUE(scratch.MakeFile(L"tree\\keep.txt", "inside"));
  ASSERT_TRUE(scratch.MakeDir(L"tree\\sub"));
  ASSERT_TRUE(scratch.MakeFile(L"tree\\sub\\keep.txt", "deeper"));
  wchar_t saved[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, saved);
  ASSERT_TRUE(SetCurrentDirectoryW(scratch.Path(L"tree").c_str()));

  const std::wstring windows = Query(GetWindowsDirectoryW);
  const std::wstring system = Query(GetSystemDirectoryW);
  const std::wstring wow64 = Query(GetSystemWow64DirectoryW);
  const std::wstring program_files = Folder(CSIDL_PROGRAM_FILES);
  const std::wstring profile = Folder(CSIDL_PROFILE);
  wchar_t profiles[MAX_PATH] = {};
  DWORD profiles_size = MAX_PATH;
  ASSERT_TRUE(GetProfilesDirectoryW(profiles, &profiles_size));
  ASSERT_FALSE(windows.empty());
  ASSERT_FALSE(program_files.empty());

  std::vector<std::wstring> rows = {
      L"",
      // Relative and drive-relative texts, here naming the scratch tree and its parent.
      L".", L"..", L"sub", L".\\sub", L"..\\tree", L"C:", L"C:sub", L"\\", L"/",
      // Drive, volume and share roots.
      L"C:\\", L"c:/", L"C:\\.", L"C:\\Windows\\..", L"\\\\?\\C:\\", L"\\\\.\\C:", L"\\\\.\\C:\\",
      L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\", L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1",
      L"\\\\server\\share", L"\\\\server\\share\\", L"\\\\server", L"//server/share", L"\\\\?\\UNC\\server\\share",
      L"\\\\.\\pipe\\tx_refused",
      // Windows, system, program-files and profile folders in several spellings.
      windows, windows + L"\\", windows + L"\\.", utils::ToUpper(windows), windows + L"\\System32\\..",
      ShortName(windows), system, L"\\\\?\\" + system, program_files, ShortName(program_files),
      Folder(CSIDL_PROGRAM_FILESX86), profiles, std::wstring(profiles) + L"\\Public",
      std::wstring(profiles) + L"\\nosuchuser", profile,
  };
  if (!wow64.empty()) rows.push_back(wow64);
  std::wstring forward = system;
  for (wchar_t& c : forward) c = c == L'\\' ? L'/' : c;
  rows.push_back(forward);

  for (const std::wstring& row : rows) {
    if (row.empty() && &row != &rows.front()) continue;  // a folder this system does not have
    ASSERT_TRUE(IsRefusedTreePath(row)) << "not refused: [" << row << "]";
    DWORD error = 0;
    EXPECT_FALSE(DeleteTree(row, nullptr, nullptr, nullptr, &error)) << row;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error) << row;
    EXPECT_FALSE(DeletePath(row, false, nullptr, nullptr, &error)) << row;
  }

  EXPECT_EQ("outside", scratch.ReadFile(L"sentinel.txt"));
  EXPECT_EQ("inside", scratch.ReadFile(L"tree\\keep.txt"));
  EXPECT_EQ("deeper", scratch.ReadFile(L"tree\\sub\\keep.txt"));
  EXPECT_TRUE(DirectoryExists(windows));

  // Folders below the protected ones and the scratch tree itself, given in full, may go.
  EXPECT_FALSE(IsRefusedTreePath(windows + L"\\Temp\\tx_never_created"));
  EXPECT_FALSE(IsRefusedTreePath(program_files + L"\\Tarvex"));
  EXPECT_FALSE(IsRefusedTreePath(profile + L"\\AppData"));
  SetCurrentDirectoryW(saved);
  EXPECT_FALSE(IsRefusedTreePath(scratch.Path(L"tree")));
  EXPECT_TRUE(DeleteTree(scratch.Path(L"tree")));
  EXPECT_FALSE(scratch.Exists(L"tree"));
  EXPECT_EQ("outside", scratch.ReadFile(L"sentinel.txt"));
}

}  // namespace
