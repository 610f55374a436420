// ExpandPath, UnexpandPath, ExpandProgramFilesVariables and QualifyPath against made-up folder
// layouts (64-bit and 32-bit Windows), and against this machine's.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "foundation/path/path_info.h"

namespace {

using utils::filesystem::PathFolders;
namespace paths = utils::filesystem::PathHelpers;

std::wstring Env(const wchar_t* name) {
  wchar_t buffer[MAX_PATH] = {};
  DWORD length = GetEnvironmentVariableW(name, buffer, MAX_PATH);
  return length > 0 && length < MAX_PATH ? buffer : L"";
}

PathFolders Wow64Folders() {
  PathFolders folders;
  folders.wow64 = true;
  folders.windows_32bit = false;
  folders.program_files = L"D:\\Program Files (x86)";
  folders.native_program_files = L"D:\\Program Files";
  folders.program_files_x86 = L"D:\\Program Files (x86)";
  folders.common_app_data = L"D:\\ProgramData";
  folders.local_app_data = L"D:\\Users\\me\\AppData\\Local";
  folders.system_folder = L"D:\\Windows\\SysWOW64";
  folders.users = {{L"bob", L"D:\\Users\\bob\\AppData\\Roaming", L"D:\\Users\\bob\\AppData\\Local"},
                   {L"ann", L"", L""}};  // ann's hive is not loaded: no folders
  return folders;
}

PathFolders Windows32Folders() {
  PathFolders folders = Wow64Folders();
  folders.wow64 = false;
  folders.windows_32bit = true;
  folders.program_files = L"D:\\Program Files";
  folders.native_program_files = L"D:\\Program Files";
  folders.program_files_x86 = L"";
  return folders;
}

struct ExpandCase {
  const wchar_t* input;
  std::wstring expected;
};

TEST(ExpandPath, TurnsNativeServiceAndUrlNotationsIntoWin32Paths) {
  const std::wstring windows = Env(L"SystemRoot");
  ASSERT_FALSE(windows.empty());
  const PathFolders folders = Wow64Folders();
  const ExpandCase cases[] = {
      {L"\\??\\C:\\dir\\file.txt", L"C:\\dir\\file.txt"},
      {L"\\??\\UNC\\server\\share\\file.txt", L"\\\\server\\share\\file.txt"},
      {L"\\\\??\\C:\\dir\\file.txt", L"C:\\dir\\file.txt"},
      {L"\\SystemRoot\\System32\\drivers\\null.sys", windows + L"\\System32\\drivers\\null.sys"},
      {L"\\systemroot\\x.dll", windows + L"\\x.dll"},
      {L"System32\\svchost.exe -k netsvcs", windows + L"\\System32\\svchost.exe -k netsvcs"},
      {L"\\Windows\\explorer.exe", windows + L"\\explorer.exe"},
      {L"file:///C:/dir/file.txt", L"C:/dir/file.txt"},
      {L"FILE://C:\\dir\\file.txt", L"C:\\dir\\file.txt"},
      // Not at the start: left alone.
      {L"C:\\dir\\System32\\x", L"C:\\dir\\System32\\x"},
      {L"%ProgramFiles%\\App\\app.exe", L"D:\\Program Files\\App\\app.exe"},
      {L"%programfiles(x86)%\\App", Env(L"ProgramFiles(x86)") + L"\\App"},
      {L"%PROGRAMDATA%\\Tarvex\\a;%LocalAppData%\\b", L"D:\\ProgramData\\Tarvex\\a;D:\\Users\\me\\AppData\\Local\\b"},
      {L"%_bob_appdata%\\x|%_BOB_LOCALAPPDATA%\\y", L"D:\\Users\\bob\\AppData\\Roaming\\x|D:\\Users\\bob\\AppData\\Local\\y"},
      // A user without folders keeps the variable (the environment knows no such name).
      {L"%_ann_appdata%\\x", L"%_ann_appdata%\\x"},
  };
  for (const ExpandCase& c : cases) {
    EXPECT_EQ(c.expected, paths::ExpandPath(c.input, folders)) << c.input;
  }
}

TEST(ExpandPath, NativeProgramFilesOnlyForThirtyTwoBitCodeOnSixtyFourBitWindows) {
  PathFolders folders = Wow64Folders();
  folders.wow64 = false;
  // Left to the environment, which gives this process's own folder.
  EXPECT_EQ(Env(L"ProgramFiles") + L"\\App", paths::ExpandPath(L"%programfiles%\\App", folders));
}

TEST(ExpandPath, UnknownFolderLeavesItsVariableToTheEnvironment) {
  PathFolders folders = Wow64Folders();
  folders.common_app_data.clear();
  folders.local_app_data.clear();
  EXPECT_EQ(Env(L"ProgramData") + L"\\x", paths::ExpandPath(L"%programdata%\\x", folders));
  EXPECT_EQ(Env(L"LOCALAPPDATA") + L"\\x", paths::ExpandPath(L"%localappdata%\\x", folders));
}

TEST(ExpandPath, OverlongTextIsReturnedUnchanged) {
  const std::wstring text = L"\\??\\C:\\" + std::wstring(paths::kMaxPathText, L'a');
  EXPECT_EQ(text, paths::ExpandPath(text, Wow64Folders()));
}

TEST(ExpandProgramFilesVariables, ReplacesTheMissingVariablesOnThirtyTwoBitWindowsOnly) {
  EXPECT_EQ(L"D:\\Program Files\\a;D:\\Program Files\\b",
            paths::ExpandProgramFilesVariables(L"%ProgramFiles(x86)%\\a;%PROGRAMW6432%\\b", Windows32Folders()));
  EXPECT_EQ(L"%ProgramFiles(x86)%\\a",
            paths::ExpandProgramFilesVariables(L"%ProgramFiles(x86)%\\a", Wow64Folders()));
  EXPECT_EQ(L"D:\\Program Files\\App\\a.exe",
            paths::ExpandPath(L"%programw6432%\\App\\a.exe", Windows32Folders()));
}

TEST(UnexpandPath, FoldsKnownFoldersIntoVariables) {
  const PathFolders folders = Wow64Folders();
  const ExpandCase cases[] = {
      // The 32-bit folder first: the native folder's path is a prefix of it.
      {L"D:\\Program Files (x86)\\App\\a.exe", L"%programfiles(x86)%\\App\\a.exe"},
      {L"d:\\program files\\App\\a.exe", L"%programw6432%\\App\\a.exe"},
      {L"D:\\ProgramData\\Tarvex\\config.ini", L"%programdata%\\Tarvex\\config.ini"},
      {L"D:\\Users\\me\\AppData\\Local\\Temp", L"%localappdata%\\Temp"},
      {L"D:\\Users\\bob\\AppData\\Roaming\\x", L"%_bob_appdata%\\x"},
      {L"D:\\Users\\bob\\AppData\\Local\\y", L"%_bob_localappdata%\\y"},
  };
  for (const ExpandCase& c : cases) {
    EXPECT_EQ(c.expected, paths::UnexpandPath(c.input, folders)) << c.input;
  }
}

TEST(UnexpandPath, ThirtyTwoBitWindowsLeavesProgramFilesToTheSystem) {
  const std::wstring folded = paths::UnexpandPath(L"D:\\Program Files\\App\\a.exe", Windows32Folders());
  EXPECT_EQ(std::wstring::npos, folded.find(L"%programw6432%")) << folded;
  EXPECT_EQ(std::wstring::npos, folded.find(L"%programfiles(x86)%")) << folded;
}

TEST(UnexpandPath, SystemFoldersFoldIntoTheSystemsOwnVariables) {
  const std::wstring windows = Env(L"SystemRoot");
  EXPECT_EQ(L"%SystemRoot%\\system32\\x.dll", paths::UnexpandPath(windows + L"\\system32\\x.dll", Wow64Folders()));
}

TEST(UnexpandPath, LongTextsAndPipesStayAsTheyAre) {
  const std::wstring long_path = L"D:\\ProgramData\\" + std::wstring(261 - 15, L'a');
  ASSERT_EQ(261u, long_path.size());
  EXPECT_EQ(long_path, paths::UnexpandPath(long_path, Wow64Folders()));
  const std::wstring at_limit = L"D:\\ProgramData\\" + std::wstring(260 - 15, L'a');
  EXPECT_EQ(L"%programdata%\\" + std::wstring(260 - 15, L'a'), paths::UnexpandPath(at_limit, Wow64Folders()));
  EXPECT_EQ(L"\\\\.\\pipe\\D:\\ProgramData", paths::UnexpandPath(L"\\\\.\\pipe\\D:\\ProgramData", Wow64Folders()));
}

TEST(UnexpandPath, FoldedFormExpandsBackToThePath) {
  const PathFolders folders = Wow64Folders();
  // (The program-files variables are left to the environment, which knows this machine's folders.)
  const wchar_t* inputs[] = {L"D:\\ProgramData\\Tarvex\\config.ini",
                             L"D:\\Users\\me\\AppData\\Local\\x", L"D:\\Users\\bob\\AppData\\Roaming\\x"};
  for (const wchar_t* input : inputs) {
    EXPECT_EQ(input, paths::ExpandPath(paths::UnexpandPath(input, folders), folders)) << input;
  }
}

TEST(PathFolders, ThisMachinesFoldersComeFromTheSystemEnvironment) {
  const PathFolders& folders = utils::filesystem::CurrentPathFolders();
  EXPECT_FALSE(folders.common_app_data.empty());
  EXPECT_FALSE(folders.system_folder.empty());
  EXPECT_FALSE(folders.wow64 && folders.windows_32bit);
  // This machine's own ProgramData folds and expands again.
  const std::wstring path = folders.common_app_data + L"\\Tarvex\\config.ini";
  EXPECT_EQ(L"%programdata%\\Tarvex\\config.ini", paths::UnexpandPath(path));
  EXPECT_EQ(path, paths::ExpandPath(L"%ProgramData%\\Tarvex\\config.ini"));
}

TEST(QualifyPath, EmptyTextStaysEmpty) {
  EXPECT_EQ(L"", paths::QualifyPath(L""));
  EXPECT_EQ(L"", paths::QualifyPath(L"", Wow64Folders()));
}

}  // namespace
