// The delete target as the system resolves it: one normalisation of the caller's text, then the
// refusal of what it leads to. Spellings that name the system's own folders go to the checks only.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "foundation/files/delete_refusal.h"
#include "foundation/files/tree_delete.h"
#include "tests/foundation/files/mapped_drive.h"
#include "tests/foundation/files/pending_renames.h"
#include "tests/support/test_files.h"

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
      {L"\\\\?\\UNC\\..\\C:\\x", L""},
      {L"\\\\?\\UNC\\.\\share\\x", L""},
      {L"\\\\?\\UNC\\server\\share\\..\\x", L""},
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
      L"\\\\localhost\\ADMIN$",
      L"\\\\127.0.0.1\\admin$\\System32",
      L"\\\\localhost\\ADMIN$\\Temp\\tx_never_created",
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

// A scratch tree with sentinels inside and outside, reached through the spelling under test.
class DeleteSpellingTest : public ::testing::Test {
 protected:
  DeleteSpellingTest() : scratch_(L"spelling") {}
  void TearDown() override {
    SetProtectedFolderForTests(L"");
    files_test::RemovePendingRenames(scratch_.Name());
  }

  // "<name>" with "keep.txt" and "sub\\keep.txt" inside.
  void MakeTree(const std::wstring& name) {
    ASSERT_TRUE(scratch_.MakeDir(name));
    ASSERT_TRUE(scratch_.MakeFile(name + L"\\keep.txt", "inside"));
    ASSERT_TRUE(scratch_.MakeDir(name + L"\\sub"));
    ASSERT_TRUE(scratch_.MakeFile(name + L"\\sub\\keep.txt", "deeper"));
  }
  void ExpectWhole(const std::wstring& name, const std::wstring& row) {
    EXPECT_EQ("inside", scratch_.ReadFile(name + L"\\keep.txt")) << row;
    EXPECT_EQ("deeper", scratch_.ReadFile(name + L"\\sub\\keep.txt")) << row;
  }
  // The scratch folder as the system names it in full ("C:\\...\\spelling_...").
  std::wstring LongRoot() const {
    wchar_t buffer[MAX_PATH] = {};
    const std::wstring root = scratch_.Path(L"");
    DWORD length = GetLongPathNameW(root.c_str(), buffer, MAX_PATH);
    std::wstring result = length > 0 && length < MAX_PATH ? buffer : root;
    while (!result.empty() && result.back() == L'\\') result.pop_back();
    return result;
  }

  txtest::ScratchFolder scratch_;
};

// Each spelling reaches the folder it names, and the delete removes that folder and nothing else.
TEST_F(DeleteSpellingTest, EverySpellingTheSystemResolvesDeletesTheFolderItNames) {
  ASSERT_TRUE(scratch_.MakeFile(L"sentinel.txt", "outside"));
  const std::wstring root = LongRoot();
  ASSERT_EQ(root.substr(0, 3), L"C:\\");
  const std::wstring tail = root.substr(3);
  const std::vector<std::wstring> suffixes = {L"", L" ", L". .", L".", L"\\"};
  int serial = 0;
  for (const std::wstring form : {L"plain", L"device dots", L"device unc dots", L"literal", L"forward"}) {
    for (const std::wstring& suffix : suffixes) {
      const std::wstring name = L"t" + std::to_wstring(serial++);
      MakeTree(name);
      ASSERT_TRUE(scratch_.MakeFile(name + L"x.txt", "beside"));
      std::wstring text;
      const std::wstring f = form;
      if (f == L"plain") text = root + L"\\" + name + suffix;
      if (f == L"device dots") text = L"\\\\.\\C:\\..\\C:\\" + tail + L"\\" + name + suffix;
      if (f == L"device unc dots") text = L"\\\\.\\UNC\\..\\C:\\" + tail + L"\\x\\..\\" + name + suffix;
      if (f == L"literal") text = L"\\\\?\\" + root + L"\\" + name + (suffix == L"\\" ? suffix : L"");
      if (f == L"forward") text = L"//?/" + root + L"/" + name + suffix;
      DWORD error = 0;
      DeleteResultList results;
      EXPECT_TRUE(DeleteTree(text, &results, nullptr, nullptr, &error)) << "[" << text << "] " << error;
      EXPECT_FALSE(scratch_.Exists(name)) << "left: [" << text << "]";
      EXPECT_EQ("beside", scratch_.ReadFile(name + L"x.txt")) << text;
      EXPECT_EQ("outside", scratch_.ReadFile(L"sentinel.txt")) << text;
      // DeletePath takes the same way.
      MakeTree(name);
      EXPECT_TRUE(DeletePath(text, false, nullptr, nullptr, &error)) << "[" << text << "] " << error;
      EXPECT_FALSE(scratch_.Exists(name)) << "left by DeletePath: [" << text << "]";
    }
  }
}

// Literal spellings the system would not resolve, and stream parts: refused, nothing touched.
TEST_F(DeleteSpellingTest, LiteralAndStreamSpellingsOfATreeAreRefused) {
  MakeTree(L"tree");
  ASSERT_TRUE(scratch_.MakeDir(L"other"));
  ASSERT_TRUE(scratch_.MakeFile(L"other\\keep.txt", "other"));
  const std::wstring tree = LongRoot() + L"\\tree";
  const std::vector<std::wstring> rows = {
      L"\\\\?\\" + tree + L".",
      L"\\\\?\\" + tree + L" ",
      L"\\\\?\\" + tree + L". .",
      L"\\\\?\\" + LongRoot() + L"\\other\\..\\tree",
      L"\\\\?\\" + LongRoot() + L"\\.\\tree",
      L"\\\\?\\" + tree + L"\\sub\\..",
      // A blank before a separator stays in the name: "tree " is another folder.
      tree + L" \\",
      tree + L" \\sub",
      tree + L"::$INDEX_ALLOCATION",
      tree + L":$I30:$INDEX_ALLOCATION",
      tree + L":stream",
      tree + L"\\sub::$INDEX_ALLOCATION",
      L"\\\\?\\" + tree + L"::$INDEX_ALLOCATION",
  };
  for (const std::wstring& row : rows) {
    DWORD error = 0;
    EXPECT_TRUE(IsRefusedTreePath(row)) << "not refused: [" << row << "]";
    EXPECT_FALSE(DeleteTree(row, nullptr, nullptr, nullptr, &error)) << row;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error) << row;
    EXPECT_FALSE(DeletePath(row, false, nullptr, nullptr, &error)) << row;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error) << row;
    ExpectWhole(L"tree", row);
    EXPECT_EQ("other", scratch_.ReadFile(L"other\\keep.txt")) << row;
  }
}

// A folder standing in for a protected one: every spelling of it, of what lies below it and of
// what lies above it is refused, the ones through ".." over the device prefix and through a drive
// letter that leads into it too.
TEST_F(DeleteSpellingTest, EverySpellingOfAProtectedStandInIsRefused) {
  MakeTree(L"kept");
  const std::wstring kept = LongRoot() + L"\\kept";
  SetProtectedFolderForTests(kept);
  files_test::MappedDrive drive(kept + L"\\sub");
  files_test::MappedDrive above(LongRoot());
  std::vector<std::wstring> rows = {
      kept, kept + L" ", kept + L"\\sub", kept + L"\\sub\\missing\\deeper", LongRoot(),
      L"\\\\.\\C:\\..\\C:\\" + kept.substr(3), L"\\\\.\\C:\\..\\C:\\" + kept.substr(3) + L"\\sub",
      L"\\\\.\\UNC\\..\\C:\\" + kept.substr(3) + L"\\sub",
      L"\\\\localhost\\C$\\" + kept.substr(3) + L"\\sub", L"\\\\127.0.0.1\\c$\\" + kept.substr(3),
  };
  ASSERT_FALSE(drive.Root().empty()) << "no drive letter could be mapped";
  ASSERT_FALSE(above.Root().empty()) << "no drive letter could be mapped";
  // The letter's root is a drive root anyway; the folders below it are what the letter hides.
  rows.push_back(drive.Root() + L"missing");
  rows.push_back(above.Root() + L"kept");
  rows.push_back(above.Root() + L"kept\\sub");
  rows.push_back(L"\\\\.\\" + above.Root() + L"kept");
  for (const std::wstring& row : rows) {
    DWORD error = 0;
    EXPECT_TRUE(IsRefusedTreePath(row)) << "not refused: [" << row << "]";
    EXPECT_FALSE(DeleteTree(row, nullptr, nullptr, nullptr, &error)) << row;
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error) << row;
    EXPECT_FALSE(DeletePath(row, false, nullptr, nullptr, &error)) << row;
    ExpectWhole(L"kept", row);
  }
}

// A drive letter that leads onto a scratch tree: the delete follows it to the folder it leads to
// and removes that folder only. Where the system cannot tell where the letter leads (Wine names
// everything in the folder after the letter then, on no volume), the delete is refused instead.
TEST_F(DeleteSpellingTest, AMappedDriveIsFollowedToTheFolderItLeadsTo) {
  MakeTree(L"mapped");
  ASSERT_TRUE(scratch_.MakeFile(L"sentinel.txt", "outside"));
  const std::wstring target = LongRoot() + L"\\mapped";
  files_test::MappedDrive drive(target);
  ASSERT_FALSE(drive.Root().empty()) << "no drive letter could be mapped";
  DeleteResultList results;
  DWORD error = 0;
  if (files_test::MappedDrive::HidesTarget(target)) {
    EXPECT_FALSE(DeleteTree(drive.Root() + L"sub", &results, nullptr, nullptr, &error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error);
    EXPECT_FALSE(DeleteTree(target + L"\\sub", &results, nullptr, nullptr, &error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error);
    ExpectWhole(L"mapped", L"hidden by the letter");
  } else {
    EXPECT_TRUE(DeleteTree(drive.Root() + L"sub", &results, nullptr, nullptr, &error)) << error;
    EXPECT_FALSE(scratch_.Exists(L"mapped\\sub"));
    EXPECT_EQ("inside", scratch_.ReadFile(L"mapped\\keep.txt"));
    // The results name the entries where they really are.
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(0, lstrcmpiW(results[0].path.c_str(), (target + L"\\sub\\keep.txt").c_str())) << results[0].path;
  }
  EXPECT_EQ("outside", scratch_.ReadFile(L"sentinel.txt"));
  // The drive root itself is a root, whatever it leads to.
  EXPECT_FALSE(DeleteTree(drive.Root(), nullptr, nullptr, nullptr, &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error);
  EXPECT_EQ("inside", scratch_.ReadFile(L"mapped\\keep.txt"));
}

}  // namespace
