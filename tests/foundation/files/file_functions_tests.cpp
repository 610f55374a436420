// Single-path operations: tests, creation, temporary files, directory trees, moves, restart
// operations, attribute and access-list resets, and FileItem.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/files/file_functions.h"
#include "foundation/files/file_item.h"
#include "tests/foundation/files/pending_renames.h"
#include "tests/support/test_files.h"

namespace {

using namespace utils::filesystem;
using utils::StringList;
using txtest::ScratchFolder;

class FileFunctionsTest : public ::testing::Test {
 protected:
  FileFunctionsTest() : scratch_(L"files") {}
  void SetUp() override {
    wchar_t saved[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, saved);
    saved_current_ = saved;
    ASSERT_TRUE(SetCurrentDirectoryW(scratch_.Root().c_str()));
  }
  void TearDown() override {
    SetCurrentDirectoryW(saved_current_.c_str());
    files_test::RemovePendingRenames(scratch_.Name());
  }

  ScratchFolder scratch_;
  std::wstring saved_current_;
};

TEST_F(FileFunctionsTest, ExistenceAndSizeTests) {
  ASSERT_TRUE(scratch_.MakeFile(L"five.bin", "12345"));
  ASSERT_TRUE(scratch_.MakeDir(L"dir"));
  const std::wstring file = scratch_.Path(L"five.bin");
  const std::wstring dir = scratch_.Path(L"dir");
  const std::wstring missing = scratch_.Path(L"missing");

  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(DirectoryExists(file));
  EXPECT_TRUE(DirectoryExists(dir));
  EXPECT_FALSE(FileExists(dir));
  EXPECT_FALSE(PathHasAttributes(missing));
  EXPECT_FALSE(IsReparsePoint(dir));
  EXPECT_EQ(5u, GetPathFileSize(file));
  EXPECT_EQ(0u, GetPathFileSize(dir));
  EXPECT_EQ(0u, GetPathFileSize(missing));

  DWORD error = 0;
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetPathAttributes(missing, &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), error);
}

TEST_F(FileFunctionsTest, NamedPipePathsAreRefusedWithoutTouchingThePipe) {
  const std::wstring pipe = L"\\\\.\\pipe\\tx_files_" + std::to_wstring(GetCurrentProcessId());
  // Non-blocking, so asking whether a client connected returns at once.
  HANDLE server =
      CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 512, 512, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, server);
  DWORD error = 0;
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetPathAttributes(pipe, &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error);
  EXPECT_FALSE(FileExists(pipe));
  error = 0;
  EXPECT_FALSE(DeleteFilePath(pipe, &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error);
  // Nobody connected: the pipe instance is still waiting for its first client.
  EXPECT_FALSE(ConnectNamedPipe(server, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_PIPE_LISTENING), GetLastError());
  CloseHandle(server);
}

TEST_F(FileFunctionsTest, CreateNewFileRefusesAnExistingFile) {
  const std::wstring file = scratch_.Path(L"new.txt");
  DWORD error = 99;
  EXPECT_TRUE(CreateNewFile(file, &error));
  EXPECT_EQ(0u, error);
  EXPECT_EQ(0u, GetPathFileSize(file));
  ASSERT_TRUE(scratch_.MakeFile(L"new.txt", "keep"));
  EXPECT_FALSE(CreateNewFile(file, &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_EXISTS), error);
  EXPECT_EQ("keep", scratch_.ReadFile(L"new.txt"));
}

TEST_F(FileFunctionsTest, TemporaryFilesAreUniqueAndNamesLeaveNoFile) {
  const std::wstring temp = CreateTempFile();
  ASSERT_FALSE(temp.empty());
  EXPECT_TRUE(FileExists(temp));
  EXPECT_EQ(L"cs_", PathHelpers::ExtractFileName(temp).substr(0, 3)) << temp;
  DeleteFileW(temp.c_str());

  const std::wstring first = MakeTempFileName();
  const std::wstring second = MakeTempFileName();
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  EXPECT_FALSE(PathHasAttributes(first));
  EXPECT_FALSE(PathHasAttributes(second));
}

TEST_F(FileFunctionsTest, CreateDirectoryTreeCreatesEveryMissingLevel) {
  const std::wstring deep = scratch_.Path(L"a\\b\\c");
  DWORD error = 0;
  EXPECT_TRUE(CreateDirectoryTree(deep, &error)) << error;
  EXPECT_TRUE(DirectoryExists(deep));
  // Every level there already.
  EXPECT_TRUE(CreateDirectoryTree(deep, &error));
  EXPECT_TRUE(CreateDirectoryTree(deep + L"\\", &error));
  EXPECT_FALSE(CreateDirectoryTree(L"", &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error);
}

TEST_F(FileFunctionsTest, CreateDirectoryTreeFailsOnALevelThatIsAFile) {
  const wchar_t* names[] = {L"plain", L"named.txt"};
  for (const wchar_t* name : names) {
    ASSERT_TRUE(scratch_.MakeFile(name, "file"));
    DWORD error = 0;
    EXPECT_FALSE(CreateDirectoryTree(scratch_.Path(name), &error)) << name;
    EXPECT_NE(0u, error) << name;
    EXPECT_FALSE(CreateDirectoryTree(scratch_.Path(std::wstring(name) + L"\\below"), &error)) << name;
    EXPECT_TRUE(FileExists(scratch_.Path(name)));
    EXPECT_EQ("file", scratch_.ReadFile(name));
  }
}

TEST_F(FileFunctionsTest, MovePathWithABareNameRenamesInsideTheSourceFolder) {
  ASSERT_TRUE(scratch_.MakeDir(L"folder"));
  ASSERT_TRUE(scratch_.MakeFile(L"folder\\old.txt", "moved"));
  // A file of the new name in the current directory is not the target and stays untouched.
  ASSERT_TRUE(scratch_.MakeFile(L"new.txt", "bystander"));
  std::wstring new_path;
  DWORD error = 0;
  EXPECT_TRUE(MovePath(scratch_.Path(L"folder\\old.txt"), L"new.txt", &new_path, true, &error)) << error;
  EXPECT_EQ(scratch_.Path(L"folder\\new.txt"), new_path);
  EXPECT_EQ("moved", scratch_.ReadFile(L"folder\\new.txt"));
  EXPECT_FALSE(scratch_.Exists(L"folder\\old.txt"));
  EXPECT_EQ("bystander", scratch_.ReadFile(L"new.txt"));
}

TEST_F(FileFunctionsTest, MovePathReplacesAnExistingTargetAndLeavesNothingAside) {
  ASSERT_TRUE(scratch_.MakeFile(L"source.txt", "new"));
  ASSERT_TRUE(scratch_.MakeFile(L"target.txt", "old"));
  ASSERT_TRUE(scratch_.MakeDir(L"srcdir"));
  ASSERT_TRUE(scratch_.MakeFile(L"srcdir\\inner.txt", "new tree"));
  ASSERT_TRUE(scratch_.MakeDir(L"dstdir"));
  ASSERT_TRUE(scratch_.MakeDir(L"dstdir\\sub"));
  ASSERT_TRUE(scratch_.MakeFile(L"dstdir\\sub\\old.txt", "old tree"));

  DWORD error = 0;
  EXPECT_TRUE(MovePath(scratch_.Path(L"source.txt"), scratch_.Path(L"target.txt"), nullptr, true, &error)) << error;
  EXPECT_EQ("new", scratch_.ReadFile(L"target.txt"));
  EXPECT_TRUE(MovePath(scratch_.Path(L"srcdir"), scratch_.Path(L"dstdir"), nullptr, true, &error)) << error;
  EXPECT_EQ("new tree", scratch_.ReadFile(L"dstdir\\inner.txt"));
  EXPECT_FALSE(scratch_.Exists(L"dstdir\\sub"));

  StringList left;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(scratch_.Path(L"*").c_str(), &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, search);
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") left.push_back(name);
  } while (FindNextFileW(search, &data));
  FindClose(search);
  std::sort(left.begin(), left.end());
  EXPECT_EQ((StringList{L"dstdir", L"target.txt"}), left);
}

TEST_F(FileFunctionsTest, FailedReplacingMoveLosesNothing) {
  ASSERT_TRUE(scratch_.MakeFile(L"target.txt", "precious"));
  DWORD error = 0;
  // The source is missing: the old target goes back where it was.
  EXPECT_FALSE(MovePath(scratch_.Path(L"missing.txt"), scratch_.Path(L"target.txt"), nullptr, true, &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), error);
  EXPECT_EQ("precious", scratch_.ReadFile(L"target.txt"));

  // The source is held open without delete sharing: the move fails the same way.
  ASSERT_TRUE(scratch_.MakeFile(L"busy.txt", "busy"));
  HANDLE held = CreateFileW(scratch_.Path(L"busy.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  EXPECT_FALSE(MovePath(scratch_.Path(L"busy.txt"), scratch_.Path(L"target.txt"), nullptr, true, &error));
  CloseHandle(held);
  EXPECT_EQ("precious", scratch_.ReadFile(L"target.txt"));
  EXPECT_EQ("busy", scratch_.ReadFile(L"busy.txt"));
}

std::vector<std::wstring> Sorted(std::vector<std::wstring> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FileFunctionsTest, ReplacingMoveOntoAReadOnlyFileLeavesNothingBehind) {
  ASSERT_TRUE(scratch_.MakeFile(L"source.txt", "new"));
  ASSERT_TRUE(scratch_.MakeFile(L"target.txt", "old"));
  ASSERT_TRUE(SetFileAttributesW(scratch_.Path(L"target.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  DWORD error = 0;
  EXPECT_TRUE(MovePath(scratch_.Path(L"source.txt"), scratch_.Path(L"target.txt"), nullptr, true, &error)) << error;
  EXPECT_EQ("new", scratch_.ReadFile(L"target.txt"));
  // No old copy beside it, and none waiting for a restart that a user may not be allowed to ask for.
  EXPECT_EQ(std::vector<std::wstring>{L"target.txt"}, scratch_.Entries());
  EXPECT_EQ(std::wstring::npos, files_test::PendingRenamesText().find(scratch_.Name()));
}

TEST_F(FileFunctionsTest, ReplacingMoveOntoAReadOnlyNameOfAFileWithOtherNamesKeepsTheirAttribute) {
  ASSERT_TRUE(CreateDirectoryW(scratch_.Path(L"keep").c_str(), nullptr));
  ASSERT_TRUE(scratch_.MakeFile(L"keep\\original.txt", "old"));
  ASSERT_TRUE(CreateHardLinkW(scratch_.Path(L"target.txt").c_str(), scratch_.Path(L"keep\\original.txt").c_str(), nullptr));
  ASSERT_TRUE(SetFileAttributesW(scratch_.Path(L"keep\\original.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(scratch_.MakeFile(L"source.txt", "new"));

  DWORD error = 0;
  EXPECT_TRUE(MovePath(scratch_.Path(L"source.txt"), scratch_.Path(L"target.txt"), nullptr, true, &error)) << error;
  EXPECT_EQ("new", scratch_.ReadFile(L"target.txt"));
  // The other name keeps its bytes and its read-only attribute; nothing is left beside the target.
  EXPECT_EQ("old", scratch_.ReadFile(L"keep\\original.txt"));
  EXPECT_NE(0u, GetPathAttributes(scratch_.Path(L"keep\\original.txt")) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ((std::vector<std::wstring>{L"keep", L"target.txt"}), Sorted(scratch_.Entries()));
  EXPECT_EQ(std::wstring::npos, files_test::PendingRenamesText().find(scratch_.Name()));
  SetFileAttributesW(scratch_.Path(L"keep\\original.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FileFunctionsTest, ReplacingMoveOntoAFileThatCannotBeDeletedPutsBothBack) {
  // A mapped program image can be renamed but not deleted.
  wchar_t system[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  const std::wstring image = scratch_.Path(L"image.dll");
  ASSERT_TRUE(CopyFileW((std::wstring(system) + L"\\version.dll").c_str(), image.c_str(), TRUE));
  const uint64_t image_size = GetPathFileSize(image);
  ASSERT_TRUE(SetFileAttributesW(image.c_str(), FILE_ATTRIBUTE_READONLY));
  HMODULE mapped = LoadLibraryExW(image.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(nullptr, mapped);
  ASSERT_TRUE(scratch_.MakeFile(L"source.dll", "new"));

  DWORD error = 0;
  std::wstring new_path = L"untouched";
  EXPECT_FALSE(MovePath(scratch_.Path(L"source.dll"), image, &new_path, true, &error));
  EXPECT_NE(0u, error);
  EXPECT_EQ(L"untouched", new_path);
  EXPECT_EQ("new", scratch_.ReadFile(L"source.dll"));
  EXPECT_EQ(image_size, GetPathFileSize(image));
  EXPECT_NE(0u, GetPathAttributes(image) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ((std::vector<std::wstring>{L"image.dll", L"source.dll"}), Sorted(scratch_.Entries()));
  EXPECT_EQ(std::wstring::npos, files_test::PendingRenamesText().find(scratch_.Name()));
  FreeLibrary(mapped);
}

TEST_F(FileFunctionsTest, MovePathWithoutReplaceKeepsAnExistingTarget) {
  ASSERT_TRUE(scratch_.MakeFile(L"a.txt", "a"));
  ASSERT_TRUE(scratch_.MakeFile(L"b.txt", "b"));
  DWORD error = 0;
  EXPECT_FALSE(MovePath(scratch_.Path(L"a.txt"), scratch_.Path(L"b.txt"), nullptr, false, &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), error);
  EXPECT_EQ("a", scratch_.ReadFile(L"a.txt"));
  EXPECT_EQ("b", scratch_.ReadFile(L"b.txt"));
  EXPECT_FALSE(MovePath(L"", scratch_.Path(L"b.txt"), nullptr, false, &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error);
}

TEST_F(FileFunctionsTest, ReplacingMoveOntoTheSameFileIsARename) {
  ASSERT_TRUE(scratch_.MakeFile(L"case.txt", "same"));
  std::wstring new_path;
  DWORD error = 0;
  EXPECT_TRUE(MovePath(scratch_.Path(L"case.txt"), L"CASE.txt", &new_path, true, &error)) << error;
  EXPECT_EQ("same", scratch_.ReadFile(L"CASE.txt"));
}

TEST_F(FileFunctionsTest, ReplacingMoveRefusesAProtectedTargetFolder) {
  ASSERT_TRUE(scratch_.MakeDir(L"folder"));
  wchar_t windows[MAX_PATH] = {};
  ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  DWORD error = 0;
  EXPECT_FALSE(MovePath(scratch_.Path(L"folder"), windows, nullptr, true, &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error);
  EXPECT_TRUE(DirectoryExists(windows));
  EXPECT_TRUE(scratch_.Exists(L"folder"));
}

TEST_F(FileFunctionsTest, RestartOperationsAreScheduled) {
  ASSERT_TRUE(scratch_.MakeFile(L"gone.txt"));
  ASSERT_TRUE(scratch_.MakeFile(L"from.txt"));
  DWORD error = 0;
  EXPECT_TRUE(DeleteOnReboot(scratch_.Path(L"gone.txt"), &error)) << error;
  EXPECT_TRUE(MoveOnReboot(scratch_.Path(L"from.txt"), scratch_.Path(L"to.txt"), &error)) << error;
  const std::wstring pending = files_test::PendingRenamesText();
  EXPECT_NE(std::wstring::npos, pending.find(scratch_.Path(L"gone.txt") + L"||")) << pending;
  EXPECT_NE(std::wstring::npos, pending.find(scratch_.Path(L"from.txt") + L"|!\\??\\" + scratch_.Path(L"to.txt")))
      << pending;
  // Nothing moves before the restart.
  EXPECT_TRUE(scratch_.Exists(L"gone.txt"));
  EXPECT_TRUE(scratch_.Exists(L"from.txt"));
  files_test::RemovePendingRenames(scratch_.Name());
  EXPECT_EQ(std::wstring::npos, files_test::PendingRenamesText().find(scratch_.Name()));
}

TEST_F(FileFunctionsTest, ResetAttributesClearsReadOnlyHiddenAndSystem) {
  ASSERT_TRUE(scratch_.MakeFile(L"ro.txt"));
  ASSERT_TRUE(scratch_.MakeDir(L"rodir"));
  ASSERT_TRUE(SetPathAttributes(scratch_.Path(L"ro.txt"),
                                FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(SetPathAttributes(scratch_.Path(L"rodir"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(ResetAttributes(scratch_.Path(L"ro.txt")));
  EXPECT_TRUE(ResetAttributes(scratch_.Path(L"rodir")));
  EXPECT_EQ(0u, GetPathAttributes(scratch_.Path(L"ro.txt")) &
                    (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
  EXPECT_EQ(0u, GetPathAttributes(scratch_.Path(L"rodir")) & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(DirectoryExists(scratch_.Path(L"rodir")));
  DWORD error = 0;
  EXPECT_FALSE(ResetAttributes(scratch_.Path(L"missing"), &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), error);
}

TEST_F(FileFunctionsTest, AccessListResetsRefuseFilesWithSeveralNames) {
  ASSERT_TRUE(scratch_.MakeDir(L"tree"));
  ASSERT_TRUE(scratch_.MakeFile(L"tree\\plain.txt"));
  ASSERT_TRUE(scratch_.MakeFile(L"outside.txt"));
  ASSERT_TRUE(CreateHardLinkW(scratch_.Path(L"tree\\linked.txt").c_str(), scratch_.Path(L"outside.txt").c_str(),
                              nullptr));
  DWORD error = 99;
  EXPECT_TRUE(ResetFileDacl(scratch_.Path(L"tree\\plain.txt"), &error));
  EXPECT_EQ(0u, error);
  EXPECT_TRUE(TakePathOwnership(scratch_.Path(L"tree\\plain.txt"), &error));
  EXPECT_EQ(0u, error);

  EXPECT_FALSE(ResetFileDacl(scratch_.Path(L"tree\\linked.txt"), &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error);
  EXPECT_FALSE(TakePathOwnership(scratch_.Path(L"tree\\linked.txt"), &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error);
  EXPECT_FALSE(ResetFileDacl(L"", &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error);

  // The tree's reset goes on past the linked file but does not claim success.
  EXPECT_FALSE(ResetDaclTree(scratch_.Path(L"tree"), true, kUnlimitedDepth, &error));
  DeleteFileW(scratch_.Path(L"tree\\linked.txt").c_str());
  EXPECT_TRUE(ResetDaclTree(scratch_.Path(L"tree"), true, kUnlimitedDepth, &error)) << error;
  EXPECT_FALSE(ResetDaclTree(scratch_.Path(L"missing"), true, kUnlimitedDepth, &error));
  EXPECT_FALSE(ResetDaclTree(L"", true, kUnlimitedDepth, &error));
}

TEST_F(FileFunctionsTest, FileItemCachesExistenceUntilRefreshed) {
  FileItem item(scratch_.Path(L"later.txt"));
  EXPECT_FALSE(item.Exists());
  ASSERT_TRUE(scratch_.MakeFile(L"later.txt"));
  EXPECT_FALSE(item.Exists());
  EXPECT_TRUE(item.Exists(true));
  EXPECT_TRUE(item.IsFile());
  EXPECT_FALSE(item.IsDirectory());
  EXPECT_TRUE(item.Delete());
  EXPECT_FALSE(scratch_.Exists(L"later.txt"));
  EXPECT_TRUE(item.Exists());  // still cached
  EXPECT_FALSE(item.Exists(true));
}

TEST_F(FileFunctionsTest, FileItemCreatesAndDeletesADirectory) {
  FileItem item(scratch_.Path(L"made"));
  EXPECT_TRUE(item.CreateDirectory());
  EXPECT_TRUE(item.IsDirectory());
  EXPECT_FALSE(item.CreateDirectory());
  EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), item.last_error);
  ASSERT_TRUE(scratch_.MakeFile(L"made\\inner.txt"));
  EXPECT_TRUE(item.Delete());
  EXPECT_FALSE(scratch_.Exists(L"made"));
  EXPECT_FALSE(item.Delete());
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), item.last_error);
}

TEST_F(FileFunctionsTest, FileItemWorksOnTheShortPathOfALongName) {
  ASSERT_TRUE(scratch_.MakeFile(L"a rather long file name.text"));
  FileItem item(L"a rather long file name.text");
  EXPECT_EQ(scratch_.Path(L"a rather long file name.text"), item.path.qualified);
  EXPECT_EQ(item.path.short_path, item.GetPath());
  EXPECT_TRUE(item.IsFile());
}

TEST_F(FileFunctionsTest, EmptyFileItemDeletesNothing) {
  ASSERT_TRUE(scratch_.MakeFile(L"sentinel.txt"));
  FileItem item(L"");
  EXPECT_EQ(L"", item.GetPath());
  EXPECT_FALSE(item.Delete());
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), item.last_error);
  EXPECT_TRUE(scratch_.Exists(L"sentinel.txt"));
}

}  // namespace
