// The paths a tree delete refuses, in every spelling: drive, UNC and device-namespace forms,
// relative texts, 8.3 names and case. Only spellings of scratch trees reach a call that deletes.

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

// "\\?\Volume{...}\" of the C: drive, or a made-up one when the system cannot tell it.
std::wstring VolumeOfC() {
  wchar_t buffer[MAX_PATH] = {};
  if (GetVolumeNameForVolumeMountPointW(L"C:\\", buffer, MAX_PATH)) return buffer;
  return L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\";
}

// Checks the sentinels and the scratch tree that every refused row must leave whole.
void ExpectUntouched(const txtest::ScratchFolder& scratch) {
  EXPECT_EQ("outside", scratch.ReadFile(L"sentinel.txt"));
  EXPECT_EQ("inside", scratch.ReadFile(L"tree\\keep.txt"));
  EXPECT_EQ("deeper", scratch.ReadFile(L"tree\\sub\\keep.txt"));
}

// Spellings that name the system's own folders go to the refusal test only: a wrong answer fails
// the test and deletes nothing.
TEST(RefusedTreePaths, EverySpellingOfARootOrProtectedFolderIsRefused) {
  const std::wstring windows = Query(GetWindowsDirectoryW);
  const std::wstring system = Query(GetSystemDirectoryW);
  const std::wstring wow64 = Query(GetSystemWow64DirectoryW);
  const std::wstring program_files = Folder(CSIDL_PROGRAM_FILES);
  const std::wstring program_data = Folder(CSIDL_COMMON_APPDATA);
  const std::wstring profile = Folder(CSIDL_PROFILE);
  wchar_t profiles_buffer[MAX_PATH] = {};
  DWORD profiles_size = MAX_PATH;
  ASSERT_TRUE(GetProfilesDirectoryW(profiles_buffer, &profiles_size));
  const std::wstring profiles = profiles_buffer;
  ASSERT_FALSE(windows.empty());
  ASSERT_FALSE(program_files.empty());
  ASSERT_FALSE(program_data.empty());
  ASSERT_EQ(windows.substr(0, 3), L"C:\\");
  const std::wstring volume = VolumeOfC();
  const std::wstring windows_tail = windows.substr(3);  // "windows"
  const std::wstring profiles_tail = profiles.substr(3);
  std::wstring forward = system;
  for (wchar_t& c : forward) c = c == L'\\' ? L'/' : c;
  // An 8.3 name that the long-name lookup cannot resolve (the tail does not exist): only the
  // folder's identity shows where it lies.
  const std::wstring short_program_data = ShortName(program_data);

  std::vector<std::wstring> rows = {
      // Drive, volume and share roots.
      L"C:\\", L"c:/", L"C:\\.", L"C:\\Windows\\..", L"\\\\?\\C:\\", L"\\\\.\\C:", L"\\\\.\\C:\\", L"\\\\?\\C:",
      volume, L"\\\\?\\Volume{00000000-0000-0000-0000-000000000000}\\", L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1",
      L"\\\\server\\share", L"\\\\server\\share\\", L"\\\\server", L"//server/share", L"\\\\?\\UNC\\server\\share",
      L"\\\\.\\pipe\\tx_refused", L"\\\\?\\", L"\\\\.\\", L"\\\\?", L"\\\\.",
      // The Windows folder under device-namespace spellings.
      volume + windows_tail, volume + profiles_tail, L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\" + windows_tail,
      L"\\\\?\\GLOBALROOT\\??\\" + windows, L"\\\\.\\GLOBALROOT\\??\\" + windows, L"\\??\\" + windows,
      L"//?/GLOBALROOT/?" L"?/" + windows, L"\\\\?\\" + windows + L"\\System32\\..", L"C:\\x\\CON", L"\\\\.\\CON",
      // Windows, system, program-files, program-data and profile folders in several spellings.
      windows, windows + L"\\", windows + L"\\.", utils::ToUpper(windows), windows + L"\\System32\\..",
      ShortName(windows), L"\\\\?\\" + windows, L"//?/" + windows, system, L"\\\\?\\" + system, forward,
      system + L"\\drivers", windows + L"\\Temp\\tx_never_created", windows + L"\\tx_never_created\\deeper",
      program_files, ShortName(program_files), Folder(CSIDL_PROGRAM_FILESX86), program_data,
      ShortName(program_data), program_data + L"\\Microsoft", program_data + L"\\Microsoft\\Windows",
      program_data + L"\\MICROSOFT\\tx_never_created", profiles, profiles + L"\\Public", profiles + L"\\nosuchuser",
      profile,
  };
  if (!wow64.empty()) rows.push_back(wow64);
  if (!short_program_data.empty() && short_program_data != program_data) {
    rows.push_back(short_program_data + L"\\Microsoft\\tx_no_such\\deeper");
  }

  for (const std::wstring& row : rows) {
    if (row.empty()) continue;  // a folder this system does not have
    EXPECT_TRUE(IsRefusedTreePath(row)) << "not refused: [" << row << "]";
  }
  EXPECT_TRUE(IsRefusedTreePath(L""));

  // Folders below the protected ones that are not themselves protected may go.
  EXPECT_FALSE(IsRefusedTreePath(program_files + L"\\Tarvex"));
  EXPECT_FALSE(IsRefusedTreePath(L"\\\\?\\" + program_files + L"\\Tarvex"));
  EXPECT_FALSE(IsRefusedTreePath(program_data + L"\\Tarvex"));
  EXPECT_FALSE(IsRefusedTreePath(program_data + L"\\Microsoft Games"));
  EXPECT_FALSE(IsRefusedTreePath(profile + L"\\AppData"));
  EXPECT_FALSE(IsRefusedTreePath(L"\\\\?\\UNC\\server\\share\\folder"));
}

// Spellings of a scratch tree, run with the tree as the current directory, so a relative or
// drive-relative text names real content, with sentinels inside and outside the tree. The refused
// rows also go to the deleting calls, which must answer 87 and leave everything in place.
TEST(RefusedTreePaths, RefusedSpellingsOfAScratchTreeDeleteNothing) {
  txtest::ScratchFolder scratch(L"refused");
  ASSERT_TRUE(scratch.MakeFile(L"sentinel.txt", "outside"));
  ASSERT_TRUE(scratch.MakeDir(L"tree"));
  ASSERT_TRUE(scratch.MakeFile(L"tree\\keep.txt", "inside"));
  ASSERT_TRUE(scratch.MakeDir(L"tree\\sub"));
  ASSERT_TRUE(scratch.MakeFile(L"tree\\sub\\keep.txt", "deeper"));
  const std::wstring tree = scratch.Path(L"tree");
  ASSERT_EQ(tree.substr(0, 3), L"C:\\");
  const std::wstring tail = tree.substr(3);
  wchar_t saved[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, saved);
  ASSERT_TRUE(SetCurrentDirectoryW(tree.c_str()));

  const std::vector<std::wstring> rows = {
      L"",
      // Relative and drive-relative texts, here naming the scratch tree and its parent.
      L".", L"..", L"sub", L".\\sub", L"..\\tree", L"C:", L"C:sub", L"\\", L"/", L"\\" + tail,
      // Device-namespace spellings of the tree.
      VolumeOfC() + tail, L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\" + tail,
      L"\\\\.\\GLOBALROOT\\Device\\HarddiskVolume1\\" + tail, L"\\\\?\\GLOBALROOT\\??\\" + tree,
      L"\\\\?\\GLOBALROOT\\DosDevices\\" + tree, L"\\??\\" + tree, L"//?/GLOBALROOT/?" L"?/" + tree,
      tree + L"\\CON", tree + L"\\sub\\nul.txt",
  };
  for (const std::wstring& row : rows) {
    ASSERT_TRUE(IsRefusedTreePath(row)) << "not refused: [" << row << "]";
    DWORD error = 0;
    EXPECT_FALSE(DeleteTree(row, nullptr, nullptr, nullptr, &error)) << row;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error) << row;
    EXPECT_FALSE(DeletePath(row, false, nullptr, nullptr, &error)) << row;
    ExpectUntouched(scratch);
  }
  SetCurrentDirectoryW(saved);

  // The tree itself, given in full with or without the "\\?\" prefix, may go.
  EXPECT_FALSE(IsRefusedTreePath(tree));
  EXPECT_FALSE(IsRefusedTreePath(L"//?/" + tree));
  EXPECT_FALSE(IsRefusedTreePath(L"\\\\.\\" + tree + L"\\sub"));
  EXPECT_TRUE(DeleteTree(L"\\\\?\\" + tree + L"\\sub"));
  EXPECT_FALSE(scratch.Exists(L"tree\\sub"));
  EXPECT_TRUE(DeleteTree(tree));
  EXPECT_FALSE(scratch.Exists(L"tree"));
  EXPECT_EQ("outside", scratch.ReadFile(L"sentinel.txt"));
}

}  // namespace
