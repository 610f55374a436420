// PathInfo and the file-system-guided command-line split over a fixture folder with blanks in
// its names. Every test sets the current directory first (to a folder on C:).

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "foundation/path/path_info.h"
#include "tests/support/test_files.h"

namespace {

using utils::StringList;
using utils::filesystem::PathFolders;
using utils::filesystem::PathInfo;
namespace paths = utils::filesystem::PathHelpers;

class PathInfoTest : public ::testing::Test {
 protected:
  PathInfoTest() : scratch_(L"paths") {}

  void SetUp() override {
    wchar_t saved[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, saved);
    saved_current_ = saved;
    ASSERT_TRUE(scratch_.MakeDir(L"My App"));
    ASSERT_TRUE(scratch_.MakeFile(L"My App\\tool.exe"));
    ASSERT_TRUE(scratch_.MakeFile(L"My App\\data file.txt"));
    ASSERT_TRUE(scratch_.MakeDir(L"cwd"));
    ASSERT_TRUE(scratch_.MakeFile(L"cwd\\here.txt"));
    ASSERT_TRUE(scratch_.MakeDir(L"folder"));
    ASSERT_TRUE(SetCurrentDirectoryW(scratch_.Path(L"cwd").c_str()));
  }
  void TearDown() override { SetCurrentDirectoryW(saved_current_.c_str()); }

  std::wstring Tool() const { return scratch_.Path(L"My App\\tool.exe"); }

  txtest::ScratchFolder scratch_;
  std::wstring saved_current_;
};

struct SplitCase {
  std::wstring text;
  std::wstring cleaned;
  StringList arguments;
};

TEST_F(PathInfoTest, CommandLinesAreSplitWhereTheFileSystemSaysTheExecutableEnds) {
  const std::wstring tool = Tool();
  const std::wstring app = scratch_.Path(L"My App");
  const SplitCase cases[] = {
      // Unquoted executable in a folder with blanks, followed by switches.
      {tool + L" -a /b", tool, {L"-a", L"/b"}},
      {L"\"" + tool + L"\"", tool, {}},
      {L"\"" + tool + L"\" -x \"two words\"", tool, {L"-x", L"\"two words\""}},
      // The whole text is one existing path with blanks.
      {app + L"\\data file.txt", app + L"\\data file.txt", {}},
      // A file that is not there, in a folder that is: kept whole.
      {app + L"\\missing tool.exe", app + L"\\missing tool.exe", {}},
      // What follows looks like the rest of a path.
      {app + L"\\Sub Dir\\x.txt", app + L"\\Sub Dir\\x.txt", {}},
      // No folder on the way: the shortest run of words that is a file is the executable.
      {tool + L" arg\\with\\slash word", tool, {L"arg\\with\\slash", L"word"}},
      // No blank: never split.
      {scratch_.Path(L"folder\\a.exe"), scratch_.Path(L"folder\\a.exe"), {}},
  };
  for (const SplitCase& c : cases) {
    StringList arguments;
    EXPECT_EQ(c.cleaned, paths::SplitCommandLine(c.text, utils::filesystem::CurrentPathFolders(), &arguments))
        << c.text;
    EXPECT_EQ(c.arguments, arguments) << c.text;
  }
}

TEST_F(PathInfoTest, ServiceImagePathWithSwitchesGivesTheExecutableBelowWindows) {
  wchar_t windows[MAX_PATH] = {};
  ASSERT_GT(GetEnvironmentVariableW(L"SystemRoot", windows, MAX_PATH), 0u);
  PathInfo info(L"\\SystemRoot\\System32\\svchost.exe -k netsvcs");
  EXPECT_TRUE(utils::EqualsNoCase(std::wstring(windows) + L"\\System32\\svchost.exe", info.qualified))
      << info.qualified;
  EXPECT_EQ((StringList{L"-k", L"netsvcs"}), info.arguments);
  EXPECT_TRUE(utils::EqualsNoCase(L"svchost.exe", info.file_name)) << info.file_name;
  EXPECT_TRUE(utils::EqualsNoCase(L"svchost", info.name));
  EXPECT_TRUE(utils::EqualsNoCase(L".exe", info.extension));
}

TEST_F(PathInfoTest, PartsOfANativePath) {
  const std::wstring file = scratch_.Path(L"My App\\data file.txt");
  PathInfo info(L"\\??\\" + file);
  EXPECT_EQ(file, info.cleaned);
  EXPECT_EQ(file, info.qualified);
  EXPECT_EQ(file, info.long_path);
  EXPECT_EQ(file, info.full_path);
  EXPECT_EQ(L"data file.txt", info.file_name);
  EXPECT_EQ(L"data file", info.name);
  EXPECT_EQ(L".txt", info.extension);
  EXPECT_EQ(L"C:", info.drive);
  EXPECT_EQ(scratch_.Path(L"My App\\"), info.directory);
  EXPECT_TRUE(info.arguments.empty());
  // The 8.3 form names the same file.
  EXPECT_EQ(file, paths::GetLongPath(info.short_path));
}

TEST_F(PathInfoTest, BareNamesAreQualifiedOnlyWhenTheyExist) {
  PathInfo present(L"here.txt");
  EXPECT_EQ(scratch_.Path(L"cwd\\here.txt"), present.qualified);

  // Gluing the current directory onto a name that is not there is undone.
  PathInfo absent(L"nothere.txt");
  EXPECT_EQ(L"nothere.txt", absent.cleaned);
  EXPECT_EQ(L"nothere.txt", absent.qualified);
  EXPECT_EQ(L"nothere.txt", absent.full_path);
  EXPECT_EQ(L"nothere.txt", absent.short_path);
  EXPECT_EQ(L"nothere.txt", absent.long_path);
  EXPECT_EQ(L"nothere.txt", absent.file_name);
  EXPECT_EQ(L"", absent.directory);
  EXPECT_EQ(L"", absent.drive);
}

TEST_F(PathInfoTest, DriveRootsAndRootedPathsKeepTheirForm) {
  const wchar_t* drives[] = {L"C:", L"C:\\", L"C:/"};
  for (const wchar_t* text : drives) {
    PathInfo info(text);
    EXPECT_EQ(text, info.qualified) << text;
    EXPECT_EQ(text, info.full_path) << text;
    EXPECT_EQ(text, info.short_path) << text;
    EXPECT_EQ(text, info.long_path) << text;
  }
  PathInfo rooted(L"\\Device\\HarddiskVolume1\\file.sys");
  EXPECT_EQ(L"\\Device\\HarddiskVolume1\\file.sys", rooted.qualified);
  EXPECT_EQ(L"file.sys", rooted.file_name);
  PathInfo forward(L"/dir/file.txt");
  EXPECT_EQ(L"/dir/file.txt", forward.qualified);
  EXPECT_EQ(L"/dir/", forward.directory);
}

TEST_F(PathInfoTest, RelativeDriverNamesResolveBelowTheSystemDriversFolder) {
  ASSERT_TRUE(scratch_.MakeDir(L"system"));
  ASSERT_TRUE(scratch_.MakeDir(L"system\\drivers"));
  ASSERT_TRUE(scratch_.MakeFile(L"system\\drivers\\txtest.sys"));
  ASSERT_TRUE(scratch_.MakeFile(L"system\\drivers\\txtest.dll"));
  PathFolders folders = utils::filesystem::CurrentPathFolders();
  folders.system_folder = scratch_.Path(L"system");

  PathInfo driver(L"txtest.SYS", false, folders);
  EXPECT_EQ(scratch_.Path(L"system\\drivers\\txtest.SYS"), driver.qualified);
  EXPECT_EQ(scratch_.Path(L"system\\drivers\\txtest.SYS"), driver.full_path);
  // Other extensions are never looked for there, nor are drivers that are not there.
  EXPECT_EQ(L"txtest.dll", PathInfo(L"txtest.dll", false, folders).qualified);
  EXPECT_EQ(L"other.sys", PathInfo(L"other.sys", false, folders).qualified);
  // A name that exists where it is given is not moved.
  ASSERT_TRUE(scratch_.MakeFile(L"cwd\\local.sys"));
  ASSERT_TRUE(scratch_.MakeFile(L"system\\drivers\\local.sys"));
  EXPECT_EQ(scratch_.Path(L"cwd\\local.sys"), PathInfo(L"local.sys", false, folders).qualified);
}

TEST_F(PathInfoTest, LiteralFormsComeFromTheRawText) {
  const std::wstring raw = scratch_.Path(L"folder\\");
  PathInfo normal(raw, false);
  PathInfo literal(raw, true);
  EXPECT_EQ(scratch_.Path(L"folder"), normal.qualified);
  EXPECT_EQ(scratch_.Path(L"folder"), literal.qualified);
  EXPECT_EQ(scratch_.Path(L"folder"), normal.full_path);
  EXPECT_EQ(raw, literal.full_path);
  EXPECT_EQ(raw, literal.long_path);
  EXPECT_EQ(L"folder", literal.file_name);
}

TEST_F(PathInfoTest, OverlongBaseNameEmptiesEveryPart) {
  const std::wstring path = L"C:\\dir\\" + std::wstring(256, L'n') + L".txt";
  PathInfo info(path);
  EXPECT_EQ(path, info.qualified);
  EXPECT_EQ(L"", info.file_name);
  EXPECT_EQ(L"", info.name);
  EXPECT_EQ(L"", info.drive);
  EXPECT_EQ(L"", info.directory);
  EXPECT_EQ(L"", info.extension);
  PathInfo at_limit(L"C:\\dir\\" + std::wstring(255, L'n') + L".txt");
  EXPECT_EQ(std::wstring(255, L'n'), at_limit.name);
  EXPECT_EQ(L"C:\\dir\\", at_limit.directory);
}

TEST_F(PathInfoTest, FoldedFormOfLongAndFolderPaths) {
  const PathFolders& folders = utils::filesystem::CurrentPathFolders();
  PathInfo data(folders.common_app_data + L"\\Tarvex\\x.ini");
  EXPECT_EQ(L"%programdata%\\Tarvex\\x.ini", data.folded);
  const std::wstring long_path = L"C:\\" + std::wstring(120, L'a') + L"\\" + std::wstring(137, L'b');
  ASSERT_EQ(261u, long_path.size());
  EXPECT_EQ(long_path, PathInfo(long_path).folded);
}

// A named pipe is no file: it is never split, whatever dots or separators its name holds.
TEST_F(PathInfoTest, NamedPipePathsAreNeverSplit) {
  const wchar_t* pipes[] = {L"\\\\.\\pipe\\a.b", L"\\\\.\\PIPE\\x\\y.txt", L"//./pipe/name.ext",
                            L"\\\\.\\pipe\\CS_AnonPipe_00af"};
  for (const wchar_t* text : pipes) {
    SCOPED_TRACE(text);
    PathInfo info(text);
    EXPECT_EQ(text, info.qualified);
    EXPECT_EQ(L"", info.extension);
    EXPECT_EQ(text, info.name);
    EXPECT_EQ(text, info.file_name);
    EXPECT_EQ(L"", info.directory);
    EXPECT_EQ(L"", info.drive);
    EXPECT_EQ(paths::ExtractFileName(text), info.file_name);
    EXPECT_EQ(paths::GetExtension(text), info.extension);
  }
}

TEST_F(PathInfoTest, EmptyTextGivesEmptyForms) {
  PathInfo info(L"");
  EXPECT_EQ(L"", info.cleaned);
  EXPECT_EQ(L"", info.qualified);
  EXPECT_EQ(L"", info.short_path);
  EXPECT_TRUE(info.arguments.empty());
}

}  // namespace
