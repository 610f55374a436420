// The directory walk: what is listed in which mode, depth limits and the callback answers.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>

#include "foundation/files/directory_walk.h"
#include "tests/support/handle_count.h"
#include "tests/support/test_files.h"

namespace {

using namespace utils::filesystem;
using utils::StringList;
using txtest::ScratchFolder;

class DirectoryWalkTest : public ::testing::Test {
 protected:
  DirectoryWalkTest() : scratch_(L"walk") {}
  void SetUp() override {
    ASSERT_TRUE(scratch_.MakeFile(L"top.txt"));
    ASSERT_TRUE(scratch_.MakeDir(L"one"));
    ASSERT_TRUE(scratch_.MakeFile(L"one\\inner.txt"));
    ASSERT_TRUE(scratch_.MakeDir(L"one\\two"));
    ASSERT_TRUE(scratch_.MakeFile(L"one\\two\\deep.txt"));
  }

  // The listed paths relative to the scratch root, sorted.
  StringList Relative(const StringList& list) const {
    StringList relative;
    for (const std::wstring& path : list) relative.push_back(path.substr(scratch_.Root().size() + 1));
    std::sort(relative.begin(), relative.end());
    return relative;
  }

  ScratchFolder scratch_;
};

struct WalkMode {
  bool recurse;
  int32_t depth;
  bool directories;
  bool files;
  StringList expected;
};

TEST_F(DirectoryWalkTest, ListsWhatEachModeAsksFor) {
  const WalkMode modes[] = {
      {true, kUnlimitedDepth, true, true, {L"one", L"one\\inner.txt", L"one\\two", L"one\\two\\deep.txt", L"top.txt"}},
      {true, kUnlimitedDepth, false, true, {L"one\\inner.txt", L"one\\two\\deep.txt", L"top.txt"}},
      {true, kUnlimitedDepth, true, false, {L"one", L"one\\two"}},
      {true, 0, true, true, {L"one", L"top.txt"}},
      {true, 1, true, true, {L"one", L"one\\inner.txt", L"one\\two", L"top.txt"}},
      // Without recurse and directories, directories are plain entries.
      {false, kUnlimitedDepth, false, true, {L"one", L"top.txt"}},
      {false, kUnlimitedDepth, true, false, {L"one"}},
  };
  for (const WalkMode& mode : modes) {
    StringList list{L"stale entry"};
    DWORD error = 0;
    EXPECT_TRUE(EnumerateDirectory(scratch_.Root(), mode.recurse, mode.depth, mode.directories, mode.files, &list,
                                   nullptr, nullptr, &error));
    EXPECT_EQ(mode.expected, Relative(list))
        << "recurse " << mode.recurse << " depth " << mode.depth << " dirs " << mode.directories;
  }
}

struct Answers {
  std::wstring name;
  int answer;
  StringList pre;
  StringList post;
};

int AnswerFor(const std::wstring&, const std::wstring& name, bool, void* context) {
  Answers* answers = static_cast<Answers*>(context);
  answers->pre.push_back(name);
  return name == answers->name ? answers->answer : kWalkContinue;
}

int RecordPost(const std::wstring&, const std::wstring& name, bool, void* context) {
  static_cast<Answers*>(context)->post.push_back(name);
  return kWalkContinue;
}

TEST_F(DirectoryWalkTest, CallbackAnswersSteerTheWalk) {
  Answers no_descend{L"one", kWalkNoDescend, {}, {}};
  StringList list;
  EXPECT_TRUE(EnumerateDirectory(scratch_.Root(), true, kUnlimitedDepth, true, true, &list, AnswerFor, &no_descend));
  EXPECT_EQ((StringList{L"one", L"top.txt"}), Relative(list));

  // A skipped directory is not listed and not post-called, but still walked.
  Answers skip{L"one", kWalkSkip, {}, {}};
  EXPECT_TRUE(EnumerateDirectory(scratch_.Root(), true, kUnlimitedDepth, true, true, &list, AnswerFor, &skip,
                                 nullptr, RecordPost));
  EXPECT_EQ((StringList{L"one\\inner.txt", L"one\\two", L"one\\two\\deep.txt", L"top.txt"}), Relative(list));
  EXPECT_EQ(std::find(skip.post.begin(), skip.post.end(), L"one"), skip.post.end());
  // Children are post-called before their directory.
  auto deep = std::find(skip.post.begin(), skip.post.end(), L"deep.txt");
  auto two = std::find(skip.post.begin(), skip.post.end(), L"two");
  ASSERT_NE(skip.post.end(), deep);
  ASSERT_NE(skip.post.end(), two);
  EXPECT_LT(deep - skip.post.begin(), two - skip.post.begin());

  Answers skip_file{L"top.txt", kWalkSkip, {}, {}};
  EXPECT_TRUE(EnumerateDirectory(scratch_.Root(), false, kUnlimitedDepth, false, true, &list, AnswerFor, &skip_file));
  EXPECT_EQ((StringList{L"one"}), Relative(list));
}

TEST_F(DirectoryWalkTest, StopEndsTheWalkWithFalseAndReleasesEverySearch) {
  const DWORD handles_before = txtest::HandleCount();
  Answers stop{L"deep.txt", kWalkStop, {}, {}};
  StringList list;
  EXPECT_FALSE(EnumerateDirectory(scratch_.Root(), true, kUnlimitedDepth, true, true, &list, AnswerFor, &stop));
  EXPECT_EQ(L"deep.txt", stop.pre.back());
  EXPECT_EQ(handles_before, txtest::HandleCount());
  // Nothing holds the tree: it can be removed.
  EXPECT_TRUE(DeleteFileW(scratch_.Path(L"one\\two\\deep.txt").c_str()));
  EXPECT_TRUE(RemoveDirectoryW(scratch_.Path(L"one\\two").c_str()));
}

TEST_F(DirectoryWalkTest, EmptyAndUnreadableDirectories) {
  StringList list;
  DWORD error = 0;
  // An empty text would otherwise search the root of the current drive.
  EXPECT_FALSE(EnumerateDirectory(L"", true, kUnlimitedDepth, true, true, &list, nullptr, nullptr, &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error);
  EXPECT_TRUE(list.empty());
  // A directory that cannot be read does not fail the walk; its error is kept.
  EXPECT_TRUE(EnumerateDirectory(scratch_.Path(L"missing"), true, kUnlimitedDepth, true, true, &list, nullptr,
                                 nullptr, &error));
  EXPECT_NE(0u, error);
  EXPECT_TRUE(list.empty());
}

TEST_F(DirectoryWalkTest, EntryPathsUseShortNamesAndCallbacksGetLongOnes) {
  ASSERT_TRUE(scratch_.MakeFile(L"a rather long file name.text"));
  Answers seen{L"", kWalkContinue, {}, {}};
  StringList list;
  EXPECT_TRUE(EnumerateDirectory(scratch_.Root(), false, kUnlimitedDepth, false, true, &list, AnswerFor, &seen));
  EXPECT_NE(seen.pre.end(), std::find(seen.pre.begin(), seen.pre.end(), L"a rather long file name.text"));
  wchar_t short_path[MAX_PATH] = {};
  ASSERT_GT(GetShortPathNameW(scratch_.Path(L"a rather long file name.text").c_str(), short_path, MAX_PATH), 0u);
  const std::wstring short_name = std::wstring(short_path).substr(std::wstring(short_path).rfind(L'\\') + 1);
  EXPECT_NE(L"a rather long file name.text", short_name);
  EXPECT_NE(list.end(), std::find(list.begin(), list.end(), scratch_.Path(short_name)))
      << short_name << " | " << utils::JoinStrings(list, L" | ");
}

struct SeenAttributes {
  DWORD top = 0;
  DWORD one = 0;
  int calls = 0;
};

int RecordAttributes(const std::wstring&, const std::wstring& name, bool, DWORD attributes, void* context) {
  SeenAttributes* seen = static_cast<SeenAttributes*>(context);
  ++seen->calls;
  if (name == L"top.txt") seen->top = attributes;
  if (name == L"one") seen->one = attributes;
  return kWalkContinue;
}

// The post-callback gets what the listing said of each entry, so nobody asks the file system again.
TEST_F(DirectoryWalkTest, TheEntryWalkHandsOnTheListingsAttributes) {
  ASSERT_TRUE(SetFileAttributesW(scratch_.Path(L"top.txt").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  SeenAttributes seen;
  EXPECT_TRUE(EnumerateDirectoryEntries(scratch_.Root(), true, kUnlimitedDepth, true, true, nullptr, nullptr,
                                        RecordAttributes, &seen, 0));
  SetFileAttributesW(scratch_.Path(L"top.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(5, seen.calls);
  EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN),
            seen.top & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY));
  EXPECT_NE(0u, seen.one & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace
