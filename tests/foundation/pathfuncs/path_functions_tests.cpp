#include "foundation/path/path_functions.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "foundation/path/path_info.h"

namespace ph = utils::filesystem::PathHelpers;

namespace {

using TextFunction = std::wstring (*)(const std::wstring&);

struct TextRow {
  const char* function;
  TextFunction call;
  std::wstring input;
  std::wstring expected;
};

struct TestRow {
  const char* function;
  bool (*call)(const std::wstring&);
  std::wstring input;
  bool expected;
};

const std::wstring kPipe = L"\\\\.\\pipe\\tx pipe.name";

std::wstring Join(const std::wstring& text) {
  size_t bar = text.find(L'|');
  return ph::JoinPath(text.substr(0, bar), text.substr(bar + 1));
}

std::wstring FileNamePosition(const std::wstring& text) { return std::to_wstring(ph::FindFileNamePosition(text)); }
std::wstring ExtensionPosition(const std::wstring& text) { return std::to_wstring(ph::FindExtensionPosition(text)); }

// A folder of the test's own under the temp folder, removed afterwards.
class PathFunctionsOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = L"";
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    std::wstring long_temp = ph::GetLongPath(temp);
    dir_ = long_temp + L"tx-pathfuncs-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount());
    ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr));
    folder_ = dir_ + L"\\Folder With Long Name";
    file_ = folder_ + L"\\Document Long Name.text";
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    HANDLE file = CreateFileW(file_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    wchar_t current[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, current);
    saved_current_ = current;
  }

  void TearDown() override {
    SetCurrentDirectoryW(saved_current_.c_str());
    DeleteFileW(file_.c_str());
    RemoveDirectoryW(folder_.c_str());
    RemoveDirectoryW(dir_.c_str());
  }

  std::wstring dir_, folder_, file_, saved_current_;
};

}  // namespace

TEST(PathFunctions, TextTable) {
  SetEnvironmentVariableW(L"TX_PATHFUNCS_ROOT", L"C:\\tx root");
  const std::wstring over(ph::kMaxPathText + 1, L'a');
  const std::wstring half(16385, L'b');
  const std::wstring deep = L"C:\\" + std::wstring(250, L'd');
  const TextRow rows[] = {
      {"JoinPath", Join, L"C:\\a|b.txt", L"C:\\a\\b.txt"},
      {"JoinPath", Join, L"C:\\a\\|b", L"C:\\a\\b"},
      {"JoinPath", Join, L"relative|b", L"relative\\b"},
      {"JoinPath", Join, deep + L"|" + std::wstring(20, L'e'), L""},  // beyond MAX_PATH
      {"JoinPath", Join, half + L"|" + half, L""},

      {"QuotePath", ph::QuotePath, L"C:\\Program Files\\x.exe", L"\"C:\\Program Files\\x.exe\""},
      {"QuotePath", ph::QuotePath, L"C:\\x.exe", L"C:\\x.exe"},
      {"QuotePath", ph::QuotePath, L"\"C:\\a b\"", L"\"C:\\a b\""},
      {"QuotePath", ph::QuotePath, kPipe, kPipe},
      {"QuotePath", ph::QuotePath, over + L" x", over + L" x"},

      {"UnquotePath", ph::UnquotePath, L"\"C:\\a b\\x.exe\"", L"C:\\a b\\x.exe"},
      {"UnquotePath", ph::UnquotePath, L"\"C:\\a b\\x.exe\" \"-p\"", L"\"C:\\a b\\x.exe\" \"-p\""},
      {"UnquotePath", ph::UnquotePath, L"\"C:\\a b\\x.exe\" -p", L"\"C:\\a b\\x.exe\" -p"},
      // Quoted, the text is no longer a pipe path: the quotes come off.
      {"UnquotePath", ph::UnquotePath, L"\"" + kPipe + L"\"", kPipe},

      {"ExpandEnvironment", ph::ExpandEnvironment, L"%TX_PATHFUNCS_ROOT%\\bin", L"C:\\tx root\\bin"},
      {"ExpandEnvironment", ph::ExpandEnvironment, L"%TX_PATHFUNCS_UNSET%\\bin", L"%TX_PATHFUNCS_UNSET%\\bin"},

      {"GetFullPath", ph::GetFullPath, L"C:\\a\\..\\b\\.\\c.txt", L"C:\\b\\c.txt"},
      {"GetFullPath", ph::GetFullPath, L"C:", L"C:"},
      {"GetFullPath", ph::GetFullPath, L"\\\\server\\share\\..\\x", L"\\\\server\\share\\..\\x"},
      {"GetFullPath", ph::GetFullPath, kPipe, kPipe},

      {"GetLongPath", ph::GetLongPath, L"C:\\tx-no-such-folder\\PROGRA~1", L"C:\\tx-no-such-folder\\PROGRA~1"},
      {"GetShortPath", ph::GetShortPath, L"C:\\tx-no-such-folder\\Long Name", L"C:\\tx-no-such-folder\\Long Name"},
      {"GetShortPath", ph::GetShortPath, L"\\\\server\\share\\Long Name", L"\\\\server\\share\\Long Name"},

      {"GetParentDirectory", ph::GetParentDirectory, L"C:\\a\\b.txt", L"C:\\a"},
      {"GetParentDirectory", ph::GetParentDirectory, L"C:\\a", L"C:\\"},
      {"GetParentDirectory", ph::GetParentDirectory, L"C:\\", L"C:\\"},
      {"GetParentDirectory", ph::GetParentDirectory, kPipe, L""},
      {"GetParentDirectory", ph::GetParentDirectory, over, over},

      {"GetArguments", ph::GetArguments, L"C:\\x.exe -a -b", L"-a -b"},
      {"GetArguments", ph::GetArguments, L"\"C:\\a b\\x.exe\" -q", L"-q"},
      {"GetArguments", ph::GetArguments, L"C:\\x.exe", L""},
      {"GetArguments", ph::GetArguments, kPipe, L""},

      {"RemoveArguments", ph::RemoveArguments, L"C:\\x.exe -a -b", L"C:\\x.exe"},
      {"RemoveArguments", ph::RemoveArguments, L"\"C:\\a b\\x.exe\" -q", L"\"C:\\a b\\x.exe\""},
      {"RemoveArguments", ph::RemoveArguments, kPipe, kPipe},
      {"RemoveArguments", ph::RemoveArguments, over + L" -x", over + L" -x"},

      {"RemoveBlanks", ph::RemoveBlanks, L"  C:\\a b  ", L"C:\\a b"},
      {"RemoveBlanks", ph::RemoveBlanks, L" " + over, L" " + over},
      {"RemoveTrailingBackslash", ph::RemoveTrailingBackslash, L"C:\\a\\", L"C:\\a"},
      {"RemoveTrailingBackslash", ph::RemoveTrailingBackslash, L"C:\\", L"C:\\"},
      {"RemoveTrailingBackslash", ph::RemoveTrailingBackslash, over + L"\\", over + L"\\"},

      {"ExtractFileName", ph::ExtractFileName, L"C:\\a\\b.txt", L"b.txt"},
      {"ExtractFileName", ph::ExtractFileName, L"b.txt", L"b.txt"},
      {"ExtractFileName", ph::ExtractFileName, kPipe, kPipe},
      {"FindFileNamePosition", FileNamePosition, L"C:\\a\\b.txt", L"5"},
      {"FindFileNamePosition", FileNamePosition, L"b.txt", L"-1"},
      {"FindFileNamePosition", FileNamePosition, kPipe, L"-1"},

      {"GetExtension", ph::GetExtension, L"C:\\a\\b.txt", L".txt"},
      {"GetExtension", ph::GetExtension, L"C:\\a\\b.html", L".html"},
      {"GetExtension", ph::GetExtension, L"C:\\a\\b.config", L""},
      {"GetExtension", ph::GetExtension, L"C:\\a\\b.t;x", L""},
      {"GetExtension", ph::GetExtension, L"C:\\a\\b.t,x", L""},
      {"GetExtension", ph::GetExtension, L"C:\\a.d\\file", L""},
      {"FindExtensionPosition", ExtensionPosition, L"C:\\a\\b.txt", L"6"},
      {"FindExtensionPosition", ExtensionPosition, L"C:\\a\\noext", L"-1"},
  };
  for (const TextRow& row : rows) {
    EXPECT_EQ(row.call(row.input), row.expected) << row.function << "(" << testing::PrintToString(row.input.substr(0, 80)) << ")";
  }
  SetEnvironmentVariableW(L"TX_PATHFUNCS_ROOT", nullptr);
}

TEST(PathFunctions, TestTable) {
  const TestRow rows[] = {
      {"IsNamedPipePath", ph::IsNamedPipePath, L"\\\\.\\PIPE\\x", true},
      {"IsNamedPipePath", ph::IsNamedPipePath, L"//./pipe/x", true},
      {"IsNamedPipePath", ph::IsNamedPipePath, L"\\\\.\\pipes", false},
      {"IsNamedPipePath", ph::IsNamedPipePath, L"C:\\pipe\\x", false},
      {"IsUncPath", ph::IsUncPath, L"\\\\server\\share", true},
      {"IsUncPath", ph::IsUncPath, L"\\server", false},
      {"IsUncPath", ph::IsUncPath, L"C:\\", false},
      {"IsRelativePath", ph::IsRelativePath, L"a\\b", true},
      {"IsRelativePath", ph::IsRelativePath, L"C:\\a", false},
      {"IsRelativePath", ph::IsRelativePath, L"\"C:\\a b\"", false},
      {"IsRelativePath", ph::IsRelativePath, kPipe, false},
      {"IsAbsolutePath", ph::IsAbsolutePath, L"C:\\a", true},
      {"IsAbsolutePath", ph::IsAbsolutePath, L"a", false},
      {"IsAbsolutePath", ph::IsAbsolutePath, kPipe, true},
      {"IsUrlLike", ph::IsUrlLike, L"http://x/y.exe", true},
      {"IsUrlLike", ph::IsUrlLike, L"HTTPS:\\\\x\\y", true},
      {"IsUrlLike", ph::IsUrlLike, L"see WWW.example.com", true},
      {"IsUrlLike", ph::IsUrlLike, L"C:\\http\\x.exe", false},
      {"IsUrlLike", ph::IsUrlLike, L"ftp://x", false},
      {"LooksLikeFilePath", ph::LooksLikeFilePath, L"Files\\App\\app.exe", true},
      {"LooksLikeFilePath", ph::LooksLikeFilePath, L"dir\\a.html", false},  // dot five from the end
      {"LooksLikeFilePath", ph::LooksLikeFilePath, L"app.exe", false},      // no backslash
      {"LooksLikeFilePath", ph::LooksLikeFilePath, L"\\a.b", false},        // under five characters
      {"LooksLikeFilePath", ph::LooksLikeFilePath, L"\\ab.c", true},
      {"LooksLikeFilePath", ph::LooksLikeFilePath, L"C:\\dir\\file", false},  // no dot at all
      {"LooksLikeFilePath", ph::LooksLikeFilePath, L"\\\\www.x\\a.txt", false},
      {"HasSwitchArguments", ph::HasSwitchArguments, L"-silent", true},
      {"HasSwitchArguments", ph::HasSwitchArguments, L"file.txt /q", true},
      {"HasSwitchArguments", ph::HasSwitchArguments, L"name key:value", true},
      {"HasSwitchArguments", ph::HasSwitchArguments, L"Files\\App\\app.exe more", false},
      {"HasSwitchArguments", ph::HasSwitchArguments, L"\"quoted -x\" y", false},
      {"HasSwitchArguments", ph::HasSwitchArguments, L"", false},
  };
  for (const TestRow& row : rows) {
    EXPECT_EQ(row.call(row.input), row.expected) << row.function << "(" << testing::PrintToString(row.input) << ")";
  }
  EXPECT_TRUE(ph::IsPathPrefix(L"C:\\a", L"C:\\a\\b"));
  EXPECT_TRUE(ph::IsPathPrefix(L"c:\\A", L"C:\\a\\b"));
  EXPECT_FALSE(ph::IsPathPrefix(L"C:\\a", L"C:\\ab"));
}

// A named-pipe path is never changed, split or looked for: every path function gives it back as
// it is, or the empty text where it asks for a part of it.
TEST(PathFunctions, NamedPipePathsPassEveryFunctionUnchanged) {
  SetEnvironmentVariableW(L"TX_PATHFUNCS_PIPE", L"expanded");
  const std::wstring pipes[] = {
      kPipe,
      L"\\\\.\\pipe\\tx.b",
      L"\\\\.\\PIPE\\tx\\",
      L"//./pipe/tx.b ",
      L"\\\\.\\pipe\\%TX_PATHFUNCS_PIPE%\\..\\x.exe",
      L"\\\\.\\pipe\\tx -a \"b c\"",
  };
  const struct {
    const char* function;
    TextFunction call;
    bool asks_for_a_part;
  } functions[] = {
      {"QuotePath", ph::QuotePath, false},
      {"UnquotePath", ph::UnquotePath, false},
      {"ExpandEnvironment", ph::ExpandEnvironment, false},
      {"GetFullPath", ph::GetFullPath, false},
      {"GetLongPath", ph::GetLongPath, false},
      {"GetShortPath", ph::GetShortPath, false},
      {"GetParentDirectory", ph::GetParentDirectory, true},
      {"GetArguments", ph::GetArguments, true},
      {"RemoveArguments", ph::RemoveArguments, false},
      {"RemoveBlanks", ph::RemoveBlanks, false},
      {"RemoveTrailingBackslash", ph::RemoveTrailingBackslash, false},
      {"ResolveExecutable", ph::ResolveExecutable, false},
      {"ExtractFileName", ph::ExtractFileName, false},
      {"GetExtension", ph::GetExtension, true},
      {"JoinPath(pipe, name)", [](const std::wstring& p) { return ph::JoinPath(p, L"x.txt"); }, false},
      {"JoinPath(folder, pipe)", [](const std::wstring& p) { return ph::JoinPath(L"C:\\tx", p); }, false},
      {"ExpandPath", [](const std::wstring& p) { return ph::ExpandPath(p); }, false},
      {"UnexpandPath", [](const std::wstring& p) { return ph::UnexpandPath(p); }, false},
      {"ExpandProgramFilesVariables", [](const std::wstring& p) { return ph::ExpandProgramFilesVariables(p); }, false},
      {"QualifyPath", [](const std::wstring& p) { return ph::QualifyPath(p); }, false},
  };
  const struct {
    const char* function;
    bool (*call)(const std::wstring&);
    bool expected;
  } tests[] = {
      {"IsNamedPipePath", ph::IsNamedPipePath, true},
      {"PathExists", ph::PathExists, false},
      {"IsDirectory", ph::IsDirectory, false},
      {"IsFile", ph::IsFile, false},
      {"IsRelativePath", ph::IsRelativePath, false},
      {"IsAbsolutePath", ph::IsAbsolutePath, true},
  };
  // On 32-bit Windows the program-files variables would be replaced.
  utils::filesystem::PathFolders folders;
  folders.windows_32bit = true;
  folders.program_files = L"C:\\Program Files";
  for (const std::wstring& pipe : pipes) {
    const std::string shown = testing::PrintToString(pipe);
    for (const auto& f : functions) {
      EXPECT_EQ(f.call(pipe), f.asks_for_a_part ? std::wstring() : pipe) << f.function << "(" << shown << ")";
    }
    for (const auto& t : tests) EXPECT_EQ(t.call(pipe), t.expected) << t.function << "(" << shown << ")";
    EXPECT_EQ(ph::FindFileNamePosition(pipe), -1) << shown;
    EXPECT_EQ(ph::FindExtensionPosition(pipe), -1) << shown;
    EXPECT_EQ(ph::ExpandPath(pipe, folders), pipe) << shown;
    EXPECT_EQ(ph::ExpandProgramFilesVariables(pipe + L"%programw6432%", folders), pipe + L"%programw6432%") << shown;
  }
  SetEnvironmentVariableW(L"TX_PATHFUNCS_PIPE", nullptr);
}

TEST(PathFunctions, OverlongTextsAreRefused) {
  const std::wstring over(ph::kMaxPathText + 1, L'x');
  const TextFunction limited[] = {ph::QuotePath, ph::UnquotePath, ph::GetParentDirectory, ph::RemoveArguments,
                                  ph::RemoveBlanks, ph::RemoveTrailingBackslash};
  for (TextFunction call : limited) EXPECT_EQ(call(over), over);
  EXPECT_EQ(ph::JoinPath(std::wstring(16385, L'a'), std::wstring(16385, L'b')), L"");
  // Texts at the limit that the work buffer cannot hold with a terminator are returned as
  // they are rather than cut.
  const std::wstring at_limit(ph::kMaxPathText, L'y');
  for (TextFunction call : limited) EXPECT_EQ(call(at_limit), at_limit);
  EXPECT_EQ(ph::JoinPath(at_limit, L""), L"");
  // The system calls that report a larger size than the buffer leave the text alone.
  const std::wstring huge = L"C:\\" + std::wstring(40000, L'z');
  EXPECT_EQ(ph::GetFullPath(huge), huge);
  EXPECT_EQ(ph::GetLongPath(huge), huge);
  EXPECT_EQ(ph::GetShortPath(huge), huge);
  // A component longer than any file system allows cannot exist.
  const std::wstring wide_component = L"C:\\tx\\" + std::wstring(1100, L'w') + L"\\x";
  EXPECT_EQ(ph::GetLongPath(wide_component), wide_component);
  EXPECT_EQ(ph::GetShortPath(wide_component), wide_component);
  EXPECT_EQ(ph::ResolveExecutable(huge), huge);
}

TEST_F(PathFunctionsOnDisk, ExistenceAndNames) {
  EXPECT_TRUE(ph::PathExists(folder_));
  EXPECT_TRUE(ph::IsDirectory(folder_));
  EXPECT_FALSE(ph::IsFile(folder_));
  EXPECT_TRUE(ph::PathExists(file_));
  EXPECT_TRUE(ph::IsFile(file_));
  EXPECT_FALSE(ph::IsDirectory(file_));
  EXPECT_FALSE(ph::PathExists(folder_ + L"\\missing.txt"));
  EXPECT_FALSE(ph::IsFile(folder_ + L"\\missing.txt"));
  EXPECT_FALSE(ph::PathExists(kPipe));
  EXPECT_FALSE(ph::PathExists(L"\\\\.\\pipe\\"));

  std::wstring short_file = ph::GetShortPath(file_);
  EXPECT_FALSE(short_file.empty());
  EXPECT_TRUE(ph::IsFile(short_file));
  EXPECT_EQ(ph::GetLongPath(short_file), file_);
  EXPECT_EQ(ph::GetLongPath(file_), file_);

  ASSERT_TRUE(SetCurrentDirectoryW(folder_.c_str()));
  EXPECT_EQ(ph::GetCurrentDirectoryPath(), folder_);
  EXPECT_EQ(ph::GetFullPath(L"Document Long Name.text"), file_);
  EXPECT_EQ(ph::GetParentDirectory(file_), folder_);
  EXPECT_EQ(ph::JoinPath(folder_, L"Document Long Name.text"), file_);
  EXPECT_TRUE(ph::IsPathPrefix(dir_, file_));
}

TEST(PathFunctions, ResolveExecutableSearchesThePath) {
  std::wstring notepad = ph::ResolveExecutable(L"notepad");
  EXPECT_TRUE(ph::IsFile(notepad)) << testing::PrintToString(notepad);
  ASSERT_GE(notepad.size(), 11u);
  EXPECT_EQ(_wcsicmp(notepad.substr(notepad.size() - 11).c_str(), L"notepad.exe"), 0);
  EXPECT_EQ(ph::ResolveExecutable(L"tx-no-such-program-4711"), L"tx-no-such-program-4711");
  EXPECT_EQ(ph::ResolveExecutable(kPipe), kPipe);
  EXPECT_EQ(ph::ResolveExecutable(L"\\\\server\\share\\x"), L"\\\\server\\share\\x");
}
