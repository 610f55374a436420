// Deleting files, directories and trees: retries after a take-over, deletion at restart, files
// with several names, callbacks and results, and sentinels outside the tree that must survive.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "foundation/files/file_functions.h"
#include "foundation/files/tree_delete.h"
#include "tests/foundation/files/pending_renames.h"
#include "tests/support/test_files.h"

namespace {

using namespace utils::filesystem;
using txtest::ScratchFolder;

class TreeDeleteTest : public ::testing::Test {
 protected:
  TreeDeleteTest() : scratch_(L"tree") {}
  void SetUp() override {
    ASSERT_TRUE(scratch_.MakeFile(L"sentinel.txt", "outside"));
    ASSERT_TRUE(scratch_.MakeDir(L"tree"));
    ASSERT_TRUE(scratch_.MakeFile(L"tree\\a.txt"));
    ASSERT_TRUE(scratch_.MakeDir(L"tree\\sub"));
    ASSERT_TRUE(scratch_.MakeFile(L"tree\\sub\\b.txt"));
    ASSERT_TRUE(scratch_.MakeDir(L"tree\\sub\\empty"));
  }
  void TearDown() override { files_test::RemovePendingRenames(scratch_.Name()); }

  const DeleteResult* Find(const DeleteResultList& results, const std::wstring& relative) const {
    const std::wstring path = scratch_.Path(relative);
    for (const DeleteResult& result : results) {
      if (EqualsPath(result.path, path)) return &result;
    }
    return nullptr;
  }
  static bool EqualsPath(const std::wstring& a, const std::wstring& b) {
    wchar_t long_a[MAX_PATH] = {};
    wchar_t long_b[MAX_PATH] = {};
    GetLongPathNameW(a.c_str(), long_a, MAX_PATH);
    GetLongPathNameW(b.c_str(), long_b, MAX_PATH);
    return a == b || (long_a[0] != L'\0' && lstrcmpiW(long_a, long_b) == 0);
  }

  ScratchFolder scratch_;
};

TEST_F(TreeDeleteTest, DeletesTheWholeTreeChildrenFirst) {
  DeleteResultList results;
  DWORD error = 0;
  EXPECT_TRUE(DeleteTree(scratch_.Path(L"tree"), &results, nullptr, nullptr, &error)) << error;
  EXPECT_FALSE(scratch_.Exists(L"tree"));
  EXPECT_EQ("outside", scratch_.ReadFile(L"sentinel.txt"));
  ASSERT_EQ(4u, results.size());
  for (const DeleteResult& result : results) {
    EXPECT_EQ(static_cast<uint32_t>(kDeleteDone), result.state) << result.path;
    EXPECT_EQ(0u, result.error) << result.path;
  }
  // A directory's result comes after its contents'.
  const DeleteResult* sub = Find(results, L"tree\\sub");
  const DeleteResult* inner = Find(results, L"tree\\sub\\b.txt");
  const DeleteResult* empty = Find(results, L"tree\\sub\\empty");
  ASSERT_TRUE(sub && inner && empty);
  EXPECT_LT(inner, sub);
  EXPECT_LT(empty, sub);
}

TEST_F(TreeDeleteTest, EntriesThatResistAreTakenOverAndRetried) {
  ASSERT_TRUE(SetFileAttributesW(scratch_.Path(L"tree\\sub\\b.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  DeleteResultList results;
  EXPECT_TRUE(DeleteTree(scratch_.Path(L"tree"), &results));
  EXPECT_FALSE(scratch_.Exists(L"tree"));
  const DeleteResult* resisted = Find(results, L"tree\\sub\\b.txt");
  ASSERT_NE(nullptr, resisted);
  EXPECT_EQ(static_cast<uint32_t>(kDeleteDone), resisted->state);
  // The first removal's refusal stays on record.
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), resisted->error);
}

// The owner and access list of a file, as the system stores them; empty when unreadable.
std::string SecurityBytes(const std::wstring& path) {
  const SECURITY_INFORMATION wanted = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  DWORD size = 0;
  GetFileSecurityW(path.c_str(), wanted, nullptr, 0, &size);
  std::string bytes(size, '\0');
  if (size == 0 || !GetFileSecurityW(path.c_str(), wanted, &bytes[0], size, &size)) return std::string();
  return bytes;
}

TEST_F(TreeDeleteTest, AReadOnlyFileWithAnotherNameLosesOnlyItsNameInTheTree) {
  // The tree's file is a second name of a file outside the tree; read-only, so its removal fails
  // until the attribute (shared by both names) is lifted.
  ASSERT_TRUE(CreateHardLinkW(scratch_.Path(L"tree\\sub\\linked.txt").c_str(),
                              scratch_.Path(L"sentinel.txt").c_str(), nullptr));
  const DWORD attributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
  ASSERT_TRUE(SetFileAttributesW(scratch_.Path(L"sentinel.txt").c_str(), attributes));
  const std::string security = SecurityBytes(scratch_.Path(L"sentinel.txt"));
  ASSERT_FALSE(security.empty());

  DeleteResultList results;
  EXPECT_TRUE(DeleteTree(scratch_.Path(L"tree"), &results));
  EXPECT_FALSE(scratch_.Exists(L"tree"));
  const DeleteResult* linked = Find(results, L"tree\\sub\\linked.txt");
  ASSERT_NE(nullptr, linked);
  EXPECT_EQ(static_cast<uint32_t>(kDeleteDone), linked->state);
  // The first removal's refusal stays on record.
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), linked->error);
  EXPECT_EQ(std::wstring::npos, files_test::PendingRenamesText().find(scratch_.Name()));
  // The other name kept its content, attributes, owner and access list.
  EXPECT_EQ("outside", scratch_.ReadFile(L"sentinel.txt"));
  EXPECT_EQ(attributes, GetFileAttributesW(scratch_.Path(L"sentinel.txt").c_str()));
  EXPECT_EQ(security, SecurityBytes(scratch_.Path(L"sentinel.txt")));
  SetFileAttributesW(scratch_.Path(L"sentinel.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(TreeDeleteTest, AReadOnlyFileWithAnotherNameHeldOpenIsNotTakenOverButDeletedAtRestart) {
  ASSERT_TRUE(CreateHardLinkW(scratch_.Path(L"tree\\sub\\linked.txt").c_str(),
                              scratch_.Path(L"sentinel.txt").c_str(), nullptr));
  ASSERT_TRUE(SetFileAttributesW(scratch_.Path(L"sentinel.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  // Another holder of the file, through its outside name, that shares only reading.
  HANDLE held = CreateFileW(scratch_.Path(L"sentinel.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  DeleteResultList results;
  EXPECT_FALSE(DeleteTree(scratch_.Path(L"tree"), &results));
  CloseHandle(held);
  const DeleteResult* linked = Find(results, L"tree\\sub\\linked.txt");
  ASSERT_NE(nullptr, linked);
  EXPECT_EQ(static_cast<uint32_t>(kDeleteAtRestart), linked->state);
  EXPECT_NE(0u, linked->error);
  EXPECT_NE(std::wstring::npos, files_test::PendingRenamesText().find(scratch_.Name()));
  // The other name kept its attributes and its content.
  EXPECT_NE(0u, GetFileAttributesW(scratch_.Path(L"sentinel.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ("outside", scratch_.ReadFile(L"sentinel.txt"));
  // The rest of the tree went.
  EXPECT_FALSE(scratch_.Exists(L"tree\\a.txt"));
  EXPECT_FALSE(scratch_.Exists(L"tree\\sub\\b.txt"));
  SetFileAttributesW(scratch_.Path(L"sentinel.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(TreeDeleteTest, AnotherNameThatCanGoIsSimplyRemoved) {
  ASSERT_TRUE(CreateHardLinkW(scratch_.Path(L"tree\\linked.txt").c_str(), scratch_.Path(L"sentinel.txt").c_str(),
                              nullptr));
  EXPECT_TRUE(DeleteTree(scratch_.Path(L"tree")));
  EXPECT_FALSE(scratch_.Exists(L"tree"));
  EXPECT_EQ("outside", scratch_.ReadFile(L"sentinel.txt"));
}

struct Seen {
  int calls = 0;
  int stop_after = -1;
  bool saw_directory = false;
};

int CountAndMaybeStop(const DeleteResult&, const std::wstring&, bool is_directory, void* context) {
  Seen* seen = static_cast<Seen*>(context);
  ++seen->calls;
  seen->saw_directory = seen->saw_directory || is_directory;
  return seen->calls == seen->stop_after ? 3 : 0;
}

TEST_F(TreeDeleteTest, CallbackSeesEveryEntryAndCanStop) {
  Seen all;
  EXPECT_TRUE(DeleteTree(scratch_.Path(L"tree"), nullptr, CountAndMaybeStop, &all));
  EXPECT_EQ(4, all.calls);
  EXPECT_TRUE(all.saw_directory);

  ASSERT_TRUE(scratch_.MakeDir(L"tree2"));
  ASSERT_TRUE(scratch_.MakeFile(L"tree2\\1.txt"));
  ASSERT_TRUE(scratch_.MakeFile(L"tree2\\2.txt"));
  Seen stopped;
  stopped.stop_after = 1;
  EXPECT_FALSE(DeleteTree(scratch_.Path(L"tree2"), nullptr, CountAndMaybeStop, &stopped));
  EXPECT_EQ(1, stopped.calls);
  EXPECT_TRUE(scratch_.Exists(L"tree2"));
}

TEST_F(TreeDeleteTest, DeletePathHandlesFilesDirectoriesAndMissingPaths) {
  DWORD error = 0;
  EXPECT_TRUE(DeletePath(scratch_.Path(L"tree\\a.txt"), false, nullptr, nullptr, &error));
  EXPECT_FALSE(scratch_.Exists(L"tree\\a.txt"));
  EXPECT_TRUE(DeletePath(scratch_.Path(L"tree"), false, nullptr, nullptr, &error));
  EXPECT_FALSE(scratch_.Exists(L"tree"));
  EXPECT_FALSE(DeletePath(scratch_.Path(L"tree"), false, nullptr, nullptr, &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), error);
  EXPECT_FALSE(DeletePath(L"", false, nullptr, nullptr, &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error);
  EXPECT_EQ("outside", scratch_.ReadFile(L"sentinel.txt"));
}

// A file held open by another holder is left for the restart, and so is every folder above it up
// to and including the tree itself, each after its content: files first, then folders deepest
// first.
TEST_F(TreeDeleteTest, FoldersAboveAFileLeftForTheRestartAreLeftForItTooAfterTheirContent) {
  ASSERT_TRUE(scratch_.MakeDir(L"tree\\sub\\deeper"));
  ASSERT_TRUE(scratch_.MakeFile(L"tree\\sub\\deeper\\held.txt"));
  ASSERT_TRUE(scratch_.MakeFile(L"tree\\sub\\later.txt"));
  HANDLE held = CreateFileW(scratch_.Path(L"tree\\sub\\deeper\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  DeleteResultList results;
  EXPECT_FALSE(DeleteTree(scratch_.Path(L"tree"), &results));
  CloseHandle(held);

  wchar_t tree_buffer[MAX_PATH] = {};
  ASSERT_NE(0u, GetLongPathNameW(scratch_.Path(L"tree").c_str(), tree_buffer, MAX_PATH));
  const std::wstring tree = tree_buffer;
  const std::wstring pending = files_test::PendingRenamesText();
  // Each deletion is "<source>||" in the list.
  const size_t file = pending.find(tree + L"\\sub\\deeper\\held.txt||");
  const size_t deeper = pending.find(tree + L"\\sub\\deeper||");
  const size_t sub = pending.find(tree + L"\\sub||");
  const size_t top = pending.find(tree + L"||");
  ASSERT_NE(std::wstring::npos, file) << pending;
  ASSERT_NE(std::wstring::npos, deeper) << pending;
  ASSERT_NE(std::wstring::npos, sub) << pending;
  ASSERT_NE(std::wstring::npos, top) << "the tree's own entry is missing: " << pending;
  EXPECT_LT(file, deeper);
  EXPECT_LT(deeper, sub);
  EXPECT_LT(sub, top);
  // The tree's own result says so too, and the rest of the tree went.
  const DeleteResult* own = Find(results, L"tree");
  ASSERT_NE(nullptr, own);
  EXPECT_EQ(static_cast<uint32_t>(kDeleteAtRestart), own->state);
  EXPECT_FALSE(scratch_.Exists(L"tree\\sub\\later.txt"));
  EXPECT_FALSE(scratch_.Exists(L"tree\\a.txt"));
  EXPECT_EQ("outside", scratch_.ReadFile(L"sentinel.txt"));
}

struct Swap {
  std::wstring outer;
  std::wstring moved;
  bool tried = false;
  bool moved_away = false;
};

// After the first entry: moves the tree's parent away and puts a decoy with the same names in
// its place, as a hostile process would.
int SwapParent(const DeleteResult&, const std::wstring&, bool, void* context) {
  Swap* swap = static_cast<Swap*>(context);
  if (swap->tried) return 0;
  swap->tried = true;
  swap->moved_away = MoveFileW(swap->outer.c_str(), swap->moved.c_str()) != FALSE;
  if (swap->moved_away) {
    CreateDirectoryW(swap->outer.c_str(), nullptr);
    CreateDirectoryW((swap->outer + L"\\tree").c_str(), nullptr);
    for (int i = 0; i < 5; ++i) {
      const std::wstring sub = swap->outer + L"\\tree\\s" + std::to_wstring(i);
      CreateDirectoryW(sub.c_str(), nullptr);
      txtest::WriteBytes(sub + L"\\decoy.txt", "decoy");
    }
  }
  return 0;
}

// The folder emptied is the folder that was checked: no folder above it can be moved away and
// replaced while its contents go.
TEST_F(TreeDeleteTest, NoFolderAboveTheTreeCanBeSwappedDuringTheDelete) {
  ASSERT_TRUE(scratch_.MakeDir(L"outer"));
  ASSERT_TRUE(scratch_.MakeDir(L"outer\\tree"));
  for (int i = 0; i < 5; ++i) {
    const std::wstring sub = L"outer\\tree\\s" + std::to_wstring(i);
    ASSERT_TRUE(scratch_.MakeDir(sub));
    ASSERT_TRUE(scratch_.MakeFile(sub + L"\\f.txt"));
  }
  Swap swap{scratch_.Path(L"outer"), scratch_.Path(L"moved")};
  DeleteTree(scratch_.Path(L"outer\\tree"), nullptr, SwapParent, &swap);
  EXPECT_TRUE(swap.tried);
  EXPECT_FALSE(swap.moved_away) << "a folder above the tree was moved away during the delete";
  for (int i = 0; i < 5 && swap.moved_away; ++i) {
    EXPECT_EQ("decoy", scratch_.ReadFile(L"outer\\tree\\s" + std::to_wstring(i) + L"\\decoy.txt")) << i;
  }
  if (!swap.moved_away) EXPECT_FALSE(scratch_.Exists(L"outer\\tree"));
}

TEST_F(TreeDeleteTest, MissingTreeFailsWithNotFound) {
  DWORD error = 0;
  EXPECT_FALSE(DeleteTree(scratch_.Path(L"missing"), nullptr, nullptr, nullptr, &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), error);
}

}  // namespace
